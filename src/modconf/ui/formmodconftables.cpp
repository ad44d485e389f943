// The table pages of the "Configure a Module" dialog: driver chain, microstep graph
// and microstep table.

#include "modconf/ui/formmodconf.h"

#include "comm/requestengine.h"
#include "modconf/ui/shapeview.h"
#include "modconf/ui/tablegrid.h"
#include "modules/moduleconfiguration.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The string_view is converted as Latin-1 using its explicit length, so no terminating zero is
// needed.
QString Str(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// Same as the communication pages' helper: autoDefault off, so Return in a field presses no
// button.
QPushButton *Button(const QString &caption, const char *name, QWidget *parent) {
  auto *b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

QCheckBox *Check(const QString &caption, const char *name, QWidget *parent) {
  auto *c = new QCheckBox(caption, parent);
  c->setObjectName(name);
  return c;
}

// A real-number field with two decimals and a C locale; it starts at 0, which lies inside both
// ranges used here (-1..1 and 0..10).
QDoubleSpinBox *RealField(QWidget *parent, const char *name, double min, double max, double step) {
  auto *s = new QDoubleSpinBox(parent);
  s->setObjectName(name);
  s->setLocale(QLocale::c()); // "." as the decimal separator everywhere
  s->setDecimals(2);
  s->setRange(min, max);
  s->setSingleStep(step);
  s->setValue(0);
  return s;
}

// The Get, Set, Load and Save buttons of a table page, in a column.
QVBoxLayout *TableButtons(QPushButton *get, QPushButton *set, QPushButton *load, QPushButton *save) {
  auto *v = new QVBoxLayout;
  // Get, Set, Load and Save, top to bottom; the stretch keeps them at the top of their column.
  for (QPushButton *b : {get, set, load, save}) v->addWidget(b);
  v->addStretch();
  return v;
}

} // namespace

QString DriverPageCaption() {
  // The "&D" letter selects the page; the model names come from moduleconfiguration.h.
  return QStringLiteral("&Drivers (%1, %2)").arg(Str(DriverChainModelA), Str(DriverChainModelB));
}

QWidget *TFormModConf::MakeDriverPage() {
  auto *page = new QWidget(this);
  LblDriverWarning = new QLabel(QStringLiteral("Warning: change the driver chain only on %1 and %2 modules!")
                                    .arg(Str(DriverChainModelA), Str(DriverChainModelB)),
                                page);
  LblDriverWarning->setObjectName("LblDriverWarning");
  // A red, bold warning, since a wrong chain written here is stored in the module's EEPROM.
  LblDriverWarning->setStyleSheet("color: #c00000; font-weight: bold");

  // Get and Set look this group up by the name "GrpSMGP" to disable all SMGP controls at once, so
  // it must keep that name.
  auto *grp = new QGroupBox(" Stepper Motor Global Parameters ", page);
  grp->setObjectName("GrpSMGP");
  CheckSPI_CS = Check("SPI_CS", "CheckSPI_CS", grp);
  CheckSPI_CLK = Check("SPI_CLK", "CheckSPI_CLK", grp);
  CheckSPI_CONT_UPD = Check("SPI_CONT_UPD", "CheckSPI_CONT_UPD", grp);
  CheckPoPH = Check("PoPH", "CheckPoPH", grp);
  CheckPoFD = Check("PoFD", "CheckPoFD", grp);
  CheckPoDAC = Check("PoDAC", "CheckPoDAC", grp);
  CheckCS_COMM_IND = Check("CS_COMM_IND", "CheckCS_COMM_IND", grp);
  EditSPI_CLKDIV = new QSpinBox(grp);
  EditSPI_CLKDIV->setObjectName("EditSPI_CLKDIV");
  // SPI_CLKDIV takes one byte (0..255) and starts at 255; LSMD is limited to 0..2.
  EditSPI_CLKDIV->setRange(0, 255);
  EditSPI_CLKDIV->setValue(255);
  EditLSMD = new QSpinBox(grp);
  EditLSMD->setObjectName("EditLSMD");
  EditLSMD->setRange(0, 2);
  EditLSMD->setValue(0);
  // The letters V and M are chosen so they clash neither with Get, Set, Load, Save nor with the
  // tab letter D.
  auto *lblClkDiv = new QLabel("SPI_CLKDI&V:", grp);
  lblClkDiv->setBuddy(EditSPI_CLKDIV);
  auto *lblLsmd = new QLabel("LS&MD:", grp);
  lblLsmd->setBuddy(EditLSMD);
  auto *gg = new QGridLayout(grp);
  gg->addWidget(CheckSPI_CS, 0, 0);
  gg->addWidget(CheckSPI_CLK, 0, 1);
  gg->addWidget(CheckSPI_CONT_UPD, 0, 2);
  gg->addWidget(lblClkDiv, 0, 3);
  gg->addWidget(EditSPI_CLKDIV, 0, 4);
  gg->addWidget(CheckPoPH, 1, 0);
  gg->addWidget(CheckPoFD, 1, 1);
  gg->addWidget(CheckPoDAC, 1, 2);
  gg->addWidget(lblLsmd, 1, 3);
  gg->addWidget(EditLSMD, 1, 4);
  gg->addWidget(CheckCS_COMM_IND, 2, 0, 1, 2);

  GridDrivers = new TTableGrid(engine_.Messages(), page);
  GridDrivers->setObjectName("GridDrivers");
  BtnDriverGet = Button("&Get", "BtnDriverGet", page);
  BtnDriverSet = Button("&Set", "BtnDriverSet", page);
  BtnDriverLoad = Button("&Load...", "BtnDriverLoad", page);
  BtnDriverSave = Button("S&ave...", "BtnDriverSave", page);

  auto *lay = new QGridLayout(page);
  lay->addWidget(LblDriverWarning, 0, 0, 1, 2);
  lay->addWidget(grp, 1, 0);
  lay->addWidget(new QLabel("Driver chain (all values are hexadecimal):", page), 2, 0);
  lay->addWidget(GridDrivers, 3, 0);
  // The button column spans rows 1 to 3, beside both the SMGP group and the grid.
  lay->addLayout(TableButtons(BtnDriverGet, BtnDriverSet, BtnDriverLoad, BtnDriverSave), 1, 1, 3, 1);
  lay->setRowStretch(4, 1);
  lay->setColumnStretch(2, 1);
  connect(BtnDriverGet, &QPushButton::clicked, this, &TFormModConf::BtnDriverGetClick);
  connect(BtnDriverSet, &QPushButton::clicked, this, &TFormModConf::BtnDriverSetClick);
  connect(BtnDriverLoad, &QPushButton::clicked, this, &TFormModConf::BtnDriverLoadClick);
  connect(BtnDriverSave, &QPushButton::clicked, this, &TFormModConf::BtnDriverSaveClick);
  return page;
}

QWidget *TFormModConf::MakeGraphPage() {
  auto *page = new QWidget(this);
  // Sigma runs from -1 to 1 in steps of 0.01 and offset from 0 to 10 in steps of 0.1; the table
  // page uses the same ranges.
  EditSigma = RealField(page, "EditSigma", -1, 1, 0.01);
  EditOffset = RealField(page, "EditOffset", 0, 10, 0.1);
  BtnGraphApply = Button("&Apply", "BtnGraphApply", page);
  auto *grp = new QGroupBox(" Shape ", page);
  grp->setObjectName("GrpShape");
  PBShape = new TShapeView(grp);
  PBShape->setMinimumSize(512, 220);
  auto *gs = new QVBoxLayout(grp);
  gs->addWidget(PBShape);
  auto *top = new QHBoxLayout;
  auto *lblSigma = new QLabel("&Sigma:", page);
  lblSigma->setBuddy(EditSigma);
  auto *lblOffset = new QLabel("O&ffset:", page);
  lblOffset->setBuddy(EditOffset);
  top->addWidget(lblSigma);
  top->addWidget(EditSigma);
  top->addSpacing(16);
  top->addWidget(lblOffset);
  top->addWidget(EditOffset);
  top->addStretch();
  top->addWidget(BtnGraphApply);
  auto *lay = new QVBoxLayout(page);
  lay->addLayout(top);
  lay->addWidget(grp, 1);
  // Any change to either field redraws the curve at once, so StepTable always matches what the
  // fields show.
  connect(EditSigma, &QDoubleSpinBox::valueChanged, this, &TFormModConf::EditSigmaChange);
  connect(EditOffset, &QDoubleSpinBox::valueChanged, this, &TFormModConf::EditSigmaChange);
  connect(BtnGraphApply, &QPushButton::clicked, this, &TFormModConf::BtnGraphApplyClick);
  return page;
}

QWidget *TFormModConf::MakeTablePage() {
  auto *page = new QWidget(this);
  auto *grp = new QGroupBox(" Calculate waveform ", page);
  grp->setObjectName("GrpCalculate");
  EditMStepSigma = RealField(grp, "EditMStepSigma", -1, 1, 0.01);
  EditMStepOffset = RealField(grp, "EditMStepOffset", 0, 10, 0.1);
  // The table page uses m, f and e, so its letters stay clear of its own Get, Set, Load and Save.
  BtnCalculate = Button("Calculat&e", "BtnCalculate", grp);
  auto *lblSigma = new QLabel("Sig&ma:", grp);
  lblSigma->setBuddy(EditMStepSigma);
  auto *lblOffset = new QLabel("O&ffset:", grp);
  lblOffset->setBuddy(EditMStepOffset);
  auto *gc = new QHBoxLayout(grp);
  gc->addWidget(lblSigma);
  gc->addWidget(EditMStepSigma);
  gc->addSpacing(16);
  gc->addWidget(lblOffset);
  gc->addWidget(EditMStepOffset);
  gc->addStretch();
  gc->addWidget(BtnCalculate);

  GridMStep = new TTableGrid(engine_.Messages(), page);
  GridMStep->setObjectName("GridMStep");
  BtnMStepGet = Button("&Get", "BtnMStepGet", page);
  BtnMStepSet = Button("&Set", "BtnMStepSet", page);
  BtnMStepLoad = Button("&Load...", "BtnMStepLoad", page);
  BtnMStepSave = Button("S&ave...", "BtnMStepSave", page);
  auto *lay = new QGridLayout(page);
  lay->addWidget(grp, 0, 0);
  lay->addWidget(new QLabel("Microstepping Wave Table (all values are hexadecimal):", page), 1, 0);
  lay->addWidget(GridMStep, 2, 0);
  lay->addLayout(TableButtons(BtnMStepGet, BtnMStepSet, BtnMStepLoad, BtnMStepSave), 0, 1, 3, 1);
  lay->setRowStretch(3, 1);
  lay->setColumnStretch(2, 1);
  connect(BtnCalculate, &QPushButton::clicked, this, &TFormModConf::BtnCalculateClick);
  connect(BtnMStepGet, &QPushButton::clicked, this, &TFormModConf::BtnMStepGetClick);
  connect(BtnMStepSet, &QPushButton::clicked, this, &TFormModConf::BtnMStepSetClick);
  connect(BtnMStepLoad, &QPushButton::clicked, this, &TFormModConf::BtnMStepLoadClick);
  connect(BtnMStepSave, &QPushButton::clicked, this, &TFormModConf::BtnMStepSaveClick);
  return page;
}

// Reads the same nine fields that SetSmgpControls writes, so a register put in and read back comes
// out unchanged within the controls' ranges.
TSmgpRegister TFormModConf::SmgpControls() const {
  TSmgpRegister r;
  r.Lsmd = EditLSMD->value();
  r.SpiCs = CheckSPI_CS->isChecked();
  r.SpiClk = CheckSPI_CLK->isChecked();
  r.PoPH = CheckPoPH->isChecked();
  r.PoFD = CheckPoFD->isChecked();
  r.PoDAC = CheckPoDAC->isChecked();
  r.CsCommInd = CheckCS_COMM_IND->isChecked();
  r.SpiClkDiv = EditSPI_CLKDIV->value();
  r.SpiContUpd = CheckSPI_CONT_UPD->isChecked();
  return r;
}

void TFormModConf::SetSmgpControls(const TSmgpRegister &r) {
  // Qt's setValue clamps a register value to the field's range: 0..2 for LSMD and 0..255 for
  // SPI_CLKDIV.
  EditLSMD->setValue(r.Lsmd);
  CheckSPI_CS->setChecked(r.SpiCs);
  CheckSPI_CLK->setChecked(r.SpiClk);
  CheckPoPH->setChecked(r.PoPH);
  CheckPoFD->setChecked(r.PoFD);
  CheckPoDAC->setChecked(r.PoDAC);
  CheckCS_COMM_IND->setChecked(r.CsCommInd);
  EditSPI_CLKDIV->setValue(r.SpiClkDiv);
  CheckSPI_CONT_UPD->setChecked(r.SpiContUpd);
}

// ---------------------------------------------------------------- driver page

void TFormModConf::BtnDriverGetClick() {
  Run(
      [this] {
        // The read starts from what is shown, so a stopped read, or a failure that leaves the
        // register alone, writes back unchanged values.
        TTableCells cells = GridDrivers->Cells();
        TSmgpRegister smgp = SmgpControls();
        Transfer.ReadDriverTable(cells, smgp);
        GridDrivers->SetCells(cells);
        SetSmgpControls(smgp);
      },
      {GridDrivers, findChild<QWidget *>("GrpSMGP")});
}

void TFormModConf::BtnDriverSetClick() {
  // Cells and register are copied when the action starts; the grid and the SMGP group stay
  // disabled until the transfer ends.
  Run([this] { Transfer.WriteDriverTable(GridDrivers->Cells(), SmgpControls()); },
      {GridDrivers, findChild<QWidget *>("GrpSMGP")});
}

void TFormModConf::BtnDriverLoadClick() {
  Run([this] {
    TTableCells cells = GridDrivers->Cells();
    TSmgpRegister smgp = SmgpControls();
    Files.LoadDriverFile(smgp, cells); // what was read stays, also after an error
    GridDrivers->SetCells(cells);
    SetSmgpControls(smgp);
  });
}

void TFormModConf::BtnDriverSaveClick() {
  // Saves what the grid and controls show, read once as the action starts.
  Run([this] { Files.SaveDriverFile(SmgpControls(), GridDrivers->Cells()); });
}

// ---------------------------------------------------------------- graph page

void TFormModConf::EditSigmaChange() {
  // If ClampSigma changes the value, the field is corrected with its signals blocked, so setValue
  // does not call this slot a second time.
  const long double sigma = ClampSigma(EditSigma->value());
  if (sigma != EditSigma->value()) {
    QSignalBlocker b(EditSigma);
    EditSigma->setValue(double(sigma));
  }
  // The graph always computes the table that is not 64-step, using the clamped sigma.
  StepTable = MicrostepTable(sigma, EditOffset->value(), false);
  // The view draws exactly the table that Apply later sends.
  PBShape->SetTable(StepTable);
}

void TFormModConf::BtnGraphApplyClick() {
  // The transfer takes the curve and sigma as they are now (a copy); the fields that
  // change them are disabled until it ends.
  Run([this] { Transfer.ApplyGraph(EditSigma->value(), StepTable); }, {EditSigma, EditOffset});
}

// ---------------------------------------------------------------- table page

void TFormModConf::BtnCalculateClick() {
  Run(
      [this] {
        // The module is asked first; if it does not answer, the result is false and the table is
        // computed at the non-64-step size.
        const bool sixtyFour = Transfer.SixtyFourStepModule();
        const long double sigma = ClampSigma(EditMStepSigma->value());
        // The field is set to the clamped sigma that was actually used.
        EditMStepSigma->setValue(double(sigma));
        GridMStep->SetCells(CellsFromTable(MicrostepTable(sigma, EditMStepOffset->value(), sixtyFour)));
      },
      {EditMStepSigma, EditMStepOffset, GridMStep});
}

void TFormModConf::BtnMStepGetClick() {
  Run(
      [this] {
        // Starting from the shown cells means a read that was stopped leaves the grid as it was.
        TTableCells cells = GridMStep->Cells();
        Transfer.ReadMicrostepTable(cells);
        GridMStep->SetCells(cells);
      },
      {GridMStep});
}

void TFormModConf::BtnMStepSetClick() {
  // The grid is copied as the action starts and stays disabled until the write ends.
  Run([this] { Transfer.WriteMicrostepTable(GridMStep->Cells()); }, {GridMStep});
}

void TFormModConf::BtnMStepLoadClick() {
  Run([this] {
    // The grid shows whatever LoadShapeFile leaves in the cells.
    TTableCells cells = GridMStep->Cells();
    Files.LoadShapeFile(cells);
    GridMStep->SetCells(cells);
  });
}

void TFormModConf::BtnMStepSaveClick() {
  Run([this] { Files.SaveShapeFile(GridMStep->Cells()); });
}
