#include "cli/GestureCommand.h"

namespace tolvane {

void SystemGestureCommand::declareOptions(CommandArguments& arguments) {
    arguments.argument("gesture", "go_home, app_switcher, control_center, notification_center, spotlight or shake.",
                       gesture, choiceValues<Gesture>());
}

void Rotate::declareOptions(CommandArguments& arguments) {
    arguments.argument("orientation", "portrait, landscape_left, landscape_right or portrait_upside_down.", orientation,
                       choiceValues<Orientation>());
}

namespace {
const RegisterCommand gestureCommandRegistration{[] {
    return commandType<SystemGestureCommand>(
        {"gesture", SystemGestureCommand::abstract, SystemGestureCommand::discussion, std::nullopt, {}});
}};
const RegisterCommand hideKeyboardCommandRegistration{
    [] { return commandType<HideKeyboard>({"hide-keyboard", HideKeyboard::abstract, "", std::nullopt, {}}); }};
const RegisterCommand rotateCommandRegistration{
    [] { return commandType<Rotate>({"rotate", Rotate::abstract, "", std::nullopt, {}}); }};
}  // namespace

}  // namespace tolvane
