object a: T
  Caption = 'Ã('
end
