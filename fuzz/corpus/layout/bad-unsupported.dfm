object a: T
  Left = 1.5 // x
  Data = {0A}
  Items = <>
end
