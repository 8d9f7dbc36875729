object frmTest: TTestForm
  Width = 300
  Height = 120
  Caption = 'Layout test'
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Position = poScreenCenter
  object btnOne: TButton
    Left = 10
    Top = 10
    Width = 80
    Height = 26
    Caption = 'One'
    OnClick = btnOneClick
  end
  object btnTwo: TButton
    Left = 100
    Top = 10
    Width = 80
    Height = 26
    Caption = 'Two'
  end
end
