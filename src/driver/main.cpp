#include "driver/driver.h"

int main(int argc, char** argv) {
  storeCommandLine(argc, argv);
  run(nullptr);
  return 0;
}
