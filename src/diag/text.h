// Moved to the base layer; kept so that code written against the old place
// still builds. New code includes "base/text.h".
#include "base/text.h"
