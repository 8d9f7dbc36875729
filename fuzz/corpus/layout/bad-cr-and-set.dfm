object a: T  Font.Style = [x, x]
  Caption = #55296
end
