#include "CDialogs.h"

#include <cstdint>
#include <vector>

namespace
{
// Wraps a callback so that it runs at most once: a dialog answers either
// through its own completion or through closeAll, whichever comes first.
// Message thread (or with the message manager locked).
template <typename... Args>
std::function<void (Args...)> answerOnce (std::function<void (Args...)> fn)
{
    auto pending = std::make_shared<std::function<void (Args...)>> (std::move (fn));
    return [pending] (Args... args)
    {
        auto callback = std::move (*pending);
        *pending = nullptr;
        if (callback)
            callback (args...);
    };
}
} // namespace

//==============================================================================
// The open dialogs. Shared with the dialogs' callbacks through weak
// references only, so a callback that runs after the processor has gone
// finds nothing. The lock guards the list and the closed flag for closeAll
// and getNumOpen on other threads; the dialogs themselves are touched on
// the message thread only.
class CDialogs::Registry : public juce::AsyncUpdater
{
public:
    ~Registry() override { cancelPendingUpdate(); }

    // The dialog's window or chooser, and how to answer its asker when it is
    // closed without an answer. 0 when closed: the dialog is deleted unshown.
    uint64_t add (std::unique_ptr<juce::FileChooser> chooser, std::unique_ptr<juce::Component> window,
                  std::function<void()> cancel)
    {
        auto entry = std::make_unique<Entry>();
        entry->chooser = std::move (chooser);
        entry->window = std::move (window);
        entry->cancel = std::move (cancel);

        const juce::ScopedLock sl (lock);
        if (closed)
            return 0;
        entry->id = ++lastId;
        entries.push_back (std::move (entry));
        return lastId;
    }

    // The dialog has answered: it is deleted later, never inside its own
    // completion.
    void finish (uint64_t id)
    {
        const juce::ScopedLock sl (lock);
        for (auto& entry : entries)
        {
            if (entry->id == id && ! entry->finished)
            {
                entry->finished = true;
                if (entry->window != nullptr)
                    entry->window->setVisible (false);
                triggerAsyncUpdate();
            }
        }
    }

    bool isClosed() const
    {
        const juce::ScopedLock sl (lock);
        return closed;
    }

    int size() const
    {
        const juce::ScopedLock sl (lock);
        return static_cast<int> (entries.size());
    }

    void closeAll()
    {
        {
            const juce::ScopedLock sl (lock);
            closed = true;
            if (entries.empty())
                return;
        }

        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->isThisTheMessageThread())
        {
            deleteAll();
            return;
        }

        // The dialogs are components: deleted with the message thread held.
        const juce::MessageManagerLock messageLock;
        deleteAll();
    }

private:
    struct Entry
    {
        uint64_t id = 0;
        std::unique_ptr<juce::FileChooser> chooser;
        std::unique_ptr<juce::Component> window;
        std::function<void()> cancel;
        bool finished = false;
    };

    void handleAsyncUpdate() override
    {
        std::vector<std::unique_ptr<Entry>> done;
        {
            const juce::ScopedLock sl (lock);
            for (auto it = entries.begin(); it != entries.end();)
            {
                if ((*it)->finished)
                {
                    done.push_back (std::move (*it));
                    it = entries.erase (it);
                }
                else
                {
                    ++it;
                }
            }
        }
        done.clear();
    }

    void deleteAll()
    {
        // Nothing is left for a pending clean-up, which must not run while
        // this object goes on another thread.
        cancelPendingUpdate();

        std::vector<std::unique_ptr<Entry>> taken;
        {
            const juce::ScopedLock sl (lock);
            taken.swap (entries);
        }

        std::vector<std::function<void()>> answers;
        for (auto& entry : taken)
            if (! entry->finished && entry->cancel)
                answers.push_back (std::move (entry->cancel));

        // Deleting a chooser deletes its dialog box and drops its callback;
        // a deleted window leaves JUCE's modal manager nothing to delete.
        taken.clear();

        for (auto& answer : answers)
            answer();
    }

    mutable juce::CriticalSection lock;
    std::vector<std::unique_ptr<Entry>> entries;
    uint64_t lastId = 0;
    bool closed = false;
};

//==============================================================================
CDialogs::CDialogs() : registry (std::make_shared<Registry>()) {}

CDialogs::~CDialogs() { closeAll(); }

bool CDialogs::hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void CDialogs::closeAll() { registry->closeAll(); }

int CDialogs::getNumOpen() const { return registry->size(); }

void CDialogs::chooseFolder (const juce::String& title, const juce::File& start,
                             std::function<void (const juce::File&)> done)
{
    launchChooser (title, start, "*", juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                   std::move (done));
}

void CDialogs::chooseFile (const juce::String& title, const juce::File& start, const juce::String& patterns,
                           std::function<void (const juce::File&)> done)
{
    launchChooser (title, start, patterns, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   std::move (done));
}

void CDialogs::launchChooser (const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                              std::function<void (const juce::File&)> done)
{
    auto answer = answerOnce (std::move (done));
    if (! hasDisplay() || registry->isClosed())
    {
        answer ({});
        return;
    }

    auto chooser = std::make_unique<juce::FileChooser> (title, start, patterns, true);
    auto* shown = chooser.get();
    const auto id = registry->add (std::move (chooser), nullptr, [answer] { answer ({}); });
    if (id == 0)
    {
        answer ({});
        return;
    }

    // The registry keeps the chooser until it has answered; deleting it
    // drops this callback unrun.
    const std::weak_ptr<Registry> owner (registry);
    shown->launchAsync (flags, [owner, id, answer] (const juce::FileChooser& fc)
    {
        const auto chosen = fc.getResults().isEmpty() ? juce::File() : fc.getResult();
        if (auto dialogs = owner.lock())
            dialogs->finish (id);
        answer (chosen);
    });
}

void CDialogs::showMessage (const juce::String& title, const juce::String& text, std::function<void()> done)
{
    if (! hasDisplay() || registry->isClosed())
    {
        if (done)
            done();
        return;
    }

    // JUCE's own message box on this platform, made here so that it is ours
    // to delete.
    std::unique_ptr<juce::Component> box (juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow (
        title, text, "OK", {}, {}, juce::MessageBoxIconType::NoIcon, 1, nullptr));
    openWindow (std::move (box), std::move (done));
}

void CDialogs::showInfoBox (const juce::String& title, const juce::String& text, juce::Colour background)
{
    // Without a display there is nobody to read it: it counts as shown.
    if (! hasDisplay() || registry->isClosed())
        return;

    auto box = std::make_unique<juce::AlertWindow> (title, text, juce::MessageBoxIconType::NoIcon);
    box->setColour (juce::AlertWindow::backgroundColourId, background);
    box->setColour (juce::AlertWindow::textColourId, background.contrasting (1.0f));

    const juce::KeyPress returnKey (juce::KeyPress::returnKey);
    box->addButton ("OK", 1, returnKey);
    box->addButton ("Cancel", 0, returnKey);
    openWindow (std::move (box), {});
}

void CDialogs::openWindow (std::unique_ptr<juce::Component> window, std::function<void()> done)
{
    auto answer = answerOnce (std::move (done));
    if (window == nullptr)
    {
        answer();
        return;
    }

    auto* shown = window.get();
    const auto id = registry->add (nullptr, std::move (window), answer);
    if (id == 0)
    {
        answer();
        return;
    }

    // Modal in effect, without a modal loop; the registry, not JUCE's modal
    // manager, deletes the window once it has answered.
    const std::weak_ptr<Registry> owner (registry);
    shown->enterModalState (true, juce::ModalCallbackFunction::create ([owner, id, answer] (int)
    {
        if (auto dialogs = owner.lock())
            dialogs->finish (id);
        answer();
    }), false);
}
