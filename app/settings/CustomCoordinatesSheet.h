#pragma once
// The sheet in which the user types a latitude and a longitude for the
// device to simulate. "Set Location" is enabled only while both are numbers
// in range (|latitude| ≤ 90, |longitude| ≤ 180); it hands them on once and
// closes the sheet. Cancel (Escape) changes nothing.
#include <QtWidgets/QDialog>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvane {

class CustomCoordinatesSheet : public QDialog {
    Q_OBJECT
  public:
    CustomCoordinatesSheet(double latitude, double longitude, std::function<void(double, double)> apply,
                           QWidget* parent = nullptr);

    // The typed values, absent while one is not a number.
    std::optional<double> latitude() const;
    std::optional<double> longitude() const;
    bool valid() const;

    QLineEdit* latitudeField() const { return latitude_; }
    QLineEdit* longitudeField() const { return longitude_; }
    QLabel* rangeMessage() const { return message_; }
    QPushButton* setButton() const { return set_; }
    QPushButton* cancelButton() const { return cancel_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void refresh();
    void confirm();
    std::optional<double> parsed(const QLineEdit* field) const;

    std::function<void(double, double)> apply_;
    QLineEdit* latitude_;
    QLineEdit* longitude_;
    QLabel* message_;
    QPushButton* set_;
    QPushButton* cancel_;
};

}  // namespace tolvane
