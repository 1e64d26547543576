#include "lib.h"

int main() {
  quorvane::run_application();
  return 0;
}
