#include "CDialogs.h"

#include <memory>

bool CDialogs::hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void CDialogs::chooseFolder (const juce::String& title, const juce::File& start,
                             std::function<void (const juce::File&)> done)
{
    if (! hasDisplay())
    {
        done ({});
        return;
    }

    auto chooser = std::make_shared<juce::FileChooser> (title, start, "*", true);
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

    // The callback keeps the chooser alive while it is open; once it has
    // answered, the last reference goes with a posted message, so the
    // chooser is not deleted inside its own completion.
    chooser->launchAsync (flags, [chooser, done = std::move (done)] (const juce::FileChooser& fc)
    {
        done (fc.getResults().isEmpty() ? juce::File() : fc.getResult());
        juce::MessageManager::callAsync ([chooser] {});
    });
}

void CDialogs::showMessage (const juce::String& title, const juce::String& text, std::function<void()> done)
{
    if (! hasDisplay())
    {
        done();
        return;
    }

    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::NoIcon)
                       .withTitle (title)
                       .withMessage (text)
                       .withButton ("OK");
    juce::NativeMessageBox::showAsync (options, [done = std::move (done)] (int) { done(); });
}
