#pragma once

#include <QDialog>

#include <memory>

class Ui_COM_dialog;

/// The port dialog: the operator types the number of the port to open.
class MyDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MyDialog(QWidget* parent = nullptr);
    ~MyDialog() override;

    /// The text of the entry field, exactly as typed.
    QString portEntry() const;

private:
    std::unique_ptr<Ui_COM_dialog> ui;
};
