// A stand-in program that waits, whatever its arguments, until it is ended.
#include "win/clock.h"

int main() {
  for (;;) Sleep(60000);
}
