object frmBroken: TBrokenForm
  Width = 300
  Heigth = 120
end
