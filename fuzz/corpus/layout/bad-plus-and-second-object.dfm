object a: T
  Caption = 'a' +
end
object b: T
end
