object a: T
  Left = 1

  object b: U
    Items = []
  end
end
