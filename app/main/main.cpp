/*
 * Runs the program with a factory that makes its ReceiverEngine.
 */
#include "app/engine/ReceiverEngine.h"
#include "app/main/TavloMacApp.h"

int main(int argc, char** argv) {
    return tavlo::TavloMacApp::run(argc, argv, [] { return tavlo::ReceiverEngine::create(); });
}
