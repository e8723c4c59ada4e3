// Reading the wrapper tail: the dynamic parameters of the Params section and
// the tail header with the static properties and the public key.
#pragma once

#include "driver/state.h"

namespace driver {

// Position stream just after the Params marker, or the tail stream just
// after the tail marker; false after logging "Could not find marker: %s".
bool findParamsMarker(TailState* state, FILE* stream);
bool findTailMarker(TailState* state);
// Reads "Params Count" and the pairs from stream (positioned after the Params
// marker) into the property list and the special values. False (logged) when
// a value does not fit where it must be kept. Reading ends with the Params
// region even when the count promises more pairs than it holds.
bool readDynamicParams(TailState* state, FILE* stream);
// Reads the eleven header fields from the tail stream (positioned after the
// tail marker), chooses the update URL and the silent flag.
void readTailHeader(TailState* state);
// Appends the static properties in their fixed order. False when the list is full.
bool addStaticProperties(TailState* state);
// Imports the header's key, or leaves state->key null when the field is empty.
// False (logged) when a key text is there but cannot be imported.
bool loadPublicKey(TailState* state);
// False (logged) when a header value would name a folder it must not: a
// non-empty version that is not 1 to 18 decimal digits, or an application
// name that is empty, holds "/" or is "." or "..".
bool checkHeaderValues(const TailState& state);

}  // namespace driver
