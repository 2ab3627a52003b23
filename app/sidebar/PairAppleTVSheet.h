#pragma once
// The sheet that pairs an Apple TV on the network with this computer: it
// offers the TVs that wait to be paired, asks for the code the picked TV
// shows and tells how the pairing went. The framework's pairing model runs
// the pairing; the sheet shows its step and calls its operations.
//
//   PairAppleTVSheet::follow(shareService(model, &AppModel::appleTVPairing), model->registry(),
//                            mainWindow);  // once, for the window
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <memory>
#include <string>
#include <vector>

#include "common/MainQueueBridge.h"
#include "foundation/Task.h"
#include "sidebar/PairAppleTVSheetSteps.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tolvane {

class AppleTVPairingModel;
class AppleTVPairingService;
class DeviceRegistry;

class PairAppleTVSheet : public QDialog {
    Q_OBJECT
  public:
    // The TVs it offers are those `registry` lists.
    PairAppleTVSheet(std::shared_ptr<DeviceRegistry> registry, std::shared_ptr<AppleTVPairingModel> pairing,
                     QWidget* parent = nullptr);
    ~PairAppleTVSheet() override;

    // Presents a sheet over `window` whenever the service's pairing holds a
    // pairing, one sheet for each pairing, and clears it when that sheet
    // closes. The main window calls it once.
    static void follow(std::shared_ptr<AppleTVPairingService> pairings,
                       std::shared_ptr<DeviceRegistry> registry, QWidget* window);
    // A sheet over `window`, window-modal, deleted once closed.
    static PairAppleTVSheet* open(std::shared_ptr<DeviceRegistry> registry,
                                  std::shared_ptr<AppleTVPairingModel> pairing, QWidget* window);

    const std::shared_ptr<AppleTVPairingModel>& pairing() const { return pairing_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    // The list of TVs to pair: one row for each, with its name, its note or
    // model name, and its "Pair" button.
    QWidget* candidateList() const { return candidates_; }
    QWidget* searchingView() const { return searching_; }
    QLabel* searchingHint() const { return hint_; }
    QLineEdit* codeField() const { return code_; }
    // The buttons of the step, leading to trailing; hidden ones left out.
    std::vector<QPushButton*> buttons() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  public Q_SLOTS:
    void done(int result) override;

  private:
    void refresh();
    void fillCandidates();
    void searchingShown(bool shown);
    void press(PairAppleTVSheetSteps::Action action);
    void fitHeight();

    std::shared_ptr<DeviceRegistry> registry_;
    std::shared_ptr<AppleTVPairingModel> pairing_;
    bool appeared_ = false;
    bool closed_ = false;
    // The hint under the search stays once it was shown.
    bool lookedLong_ = false;
    bool searchingShown_ = false;
    Task<> waitingLong_;
    // What the list shows: each TV's record fields and note, to rebuild it
    // only when they change.
    std::vector<std::string> shownCandidates_;
    PairAppleTVSheetSteps::Action cancelAction_ = PairAppleTVSheetSteps::Action::nothing;
    PairAppleTVSheetSteps::Action primaryAction_ = PairAppleTVSheetSteps::Action::nothing;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* candidates_ = nullptr;
    QVBoxLayout* candidateRows_ = nullptr;
    QWidget* searching_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* codeRow_ = nullptr;
    QLineEdit* code_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* primary_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
