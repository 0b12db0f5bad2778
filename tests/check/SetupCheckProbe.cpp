// setup_check_probe: `tavlo --check` without the application's libraries, for the VM, whose image has
// no Qt. Same output, same exit status.
#include "app/check/CheckCommand.h"

int main() {
    return tavlo::CheckCommand::run();
}
