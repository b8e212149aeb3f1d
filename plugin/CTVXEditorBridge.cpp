// The processor's side of the editor: which editor it makes, how a refresh
// reaches it, and the editor's part of a load.
#include "CTVX.h"

#include "CTVXGUI.h"

juce::AudioProcessorEditor* CTVX::createEditor() { return new CTVXGUI (*this); }
bool CTVX::hasEditor() const { return true; }

void CTVX::refreshEditor()
{
    if (auto* editor = dynamic_cast<CTVXGUI*> (getActiveEditor()))
        editor->handleAsyncUpdate();
}

void CTVX::editorLoadStarted (juce::Colour overlayColour)
{
    if (auto* editor = dynamic_cast<CTVXGUI*> (getActiveEditor()))
    {
        editor->setLoadingColour (overlayColour);
        editor->startLoadingOverlay (1000);
    }
}

void CTVX::editorLoadFinished (bool succeeded)
{
    if (auto* editor = dynamic_cast<CTVXGUI*> (getActiveEditor()))
        editor->loadFinished (succeeded);
}
