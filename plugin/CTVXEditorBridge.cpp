// The processor's side of the editor: which editor it makes and how a
// refresh reaches it. The plug-in has no editor yet, so the host gets none.
#include "CTVX.h"

juce::AudioProcessorEditor* CTVX::createEditor() { return nullptr; }
bool CTVX::hasEditor() const { return false; }

void CTVX::refreshEditor() {}

// The editor's side of a load. Until the editor exists there is no overlay
// to colour, show or hide and no panel to rebuild.
void CTVX::editorLoadStarted (juce::Colour) {}
void CTVX::editorLoadFinished (bool) {}
