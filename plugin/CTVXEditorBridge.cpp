// The processor's side of the editor: which editor it makes and how a
// refresh reaches it. The plug-in has no editor yet, so the host gets none.
#include "CTVX.h"

juce::AudioProcessorEditor* CTVX::createEditor() { return nullptr; }
bool CTVX::hasEditor() const { return false; }

void CTVX::refreshEditor() {}
