#include "app/TARQApp.h"

int main(int argc, char** argv) {
    return tarq::app::tarqMain(argc, argv);
}
