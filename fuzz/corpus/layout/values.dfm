object a: TA
  Left = $36
  Top = -9223372036854775808
  Caption = 'it''s'#13#10'x' +
    #128512
  Font.Style = [fsBold, fsItalic]
  Visible = True
  object b: TB
  end
end
