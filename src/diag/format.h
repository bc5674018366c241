// Moved to the base layer; kept so that code written against the old place
// still builds. New code includes "base/format.h".
#include "base/format.h"
