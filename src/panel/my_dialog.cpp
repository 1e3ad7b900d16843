#include "panel/my_dialog.h"

#include "ui_com_dialog.h"

MyDialog::MyDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui_COM_dialog>())
{
    ui->setupUi(this);
    // Ready to type: otherwise the button box takes the focus, and "3" Enter opens "COM".
    ui->new_COM_port->setFocus();
}

MyDialog::~MyDialog() = default;

QString MyDialog::portEntry() const
{
    return ui->new_COM_port->text();
}
