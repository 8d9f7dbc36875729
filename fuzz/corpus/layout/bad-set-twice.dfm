object a: T
  Left = 1
  left = 2
end
