object frmVorlask: TfrmVorlask
  Left = 165
  Top = 161
  Width = 258
  Height = 86
  Caption = '动态连接库测试'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  Position = poScreenCenter
  PixelsPerInch = 96
  TextHeight = 13
  object btnVorlask: TButton
    Left = 54
    Top = 15
    Width = 80
    Height = 26
    Caption = '调用'
    TabOrder = 0
    OnClick = btnVorlaskClick
  end
  object btnClose: TButton
    Left = 143
    Top = 16
    Width = 80
    Height = 26
    Caption = '关闭'
    TabOrder = 1
    OnClick = btnCloseClick
  end
end
