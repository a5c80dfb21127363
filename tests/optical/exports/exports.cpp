// A shared object holding the writer and its state objects, as a module of the library carries
// them: the export test lists its dynamic symbols.
#include "optical/ZVWriter.h"

// The entry that pulls the writer, and with it every state object, into the shared object.
extern "C" __attribute__((visibility("default"))) HRESULT ZvForceOperationState(zvlib::CZVWriter* writer, LONG id) {
  return writer->ForceOperationState(id);
}
