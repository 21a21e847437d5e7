#include "updater/Settings.h"

#include "updater/BackgroundJob.h"
#include "updater/SafeXml.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace velt
{
namespace
{
    std::atomic<bool> hubCopy { false };

    constexpr int saveDelayMs = 1500;

    // The framework's XML properties format, which earlier stores wrote and which stays
    // readable: <PROPERTIES><VALUE name="key" val="value"/>...</PROPERTIES>.
    constexpr const char* fileTag = "PROPERTIES";
    constexpr const char* valueTag = "VALUE";
    constexpr const char* nameAttribute = "name";
    constexpr const char* valueAttribute = "val";

    juce::File settingsFile()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = hubCopy ? "Hub" : "TORVALE";
        options.folderName = hubCopy ? "TORVALE/Hub" : "TORVALE";
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.commonToAllUsers = false;
        return options.getDefaultFile();
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        for (size_t done = 0; done < size;)
        {
            const auto n = ::write (fd, data + done, size - done);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return false;

            done += (size_t) n;
        }

        return true;
    }

    /*  Puts the bytes in place of the target so that it holds either all of them or, after
        any failure (a full disk, a short write, a crash half-way), exactly what it held
        before: they go to a temporary file beside it, every write is checked (the
        framework's buffered writer ignores a short one), they are forced to the disk, and
        only then does a rename put them in place. */
    bool replaceWhole (const juce::File& target, const char* data, size_t size)
    {
        const auto temporary = target.getSiblingFile (target.getFileName() + ".saving");
        const auto temporaryPath = temporary.getFullPathName();
        const int fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);

        if (fd < 0)
            return false;

        bool written = writeAll (fd, data, size) && ::fsync (fd) == 0;
        written = ::close (fd) == 0 && written;
        written = written && ::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

        if (! written)
        {
            ::unlink (temporaryPath.toRawUTF8());
            return false;
        }

        // The rename itself reaches the disk with the folder.
        if (const int folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0)
        {
            ::fsync (folder);
            ::close (folder);
        }

        return true;
    }

    /*  An element as the framework's single-line text gives it, which is how earlier stores
        read back a value they had saved as an element. Built piece by piece, because the
        framework's single-line writer crashes on text followed by an element that has
        children of its own (it writes a null line ending); each piece here is a text or
        an element without children, which it writes safely. */
    juce::String singleLineText (const juce::XmlElement& element)
    {
        const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();

        if (element.isTextElement())
        {
            if (element.getText().isEmpty())
                return {};

            juce::XmlElement holder ("x");
            holder.addTextElement (element.getText());
            return holder.toString (format).fromFirstOccurrenceOf ("<x>", false, false).upToLastOccurrenceOf ("</x>", false, false);
        }

        juce::XmlElement bare (element.getTagName());

        for (int i = 0; i < element.getNumAttributes(); ++i)
            bare.setAttribute (element.getAttributeName (i), element.getAttributeValue (i));

        if (element.getFirstChildElement() == nullptr)
            return bare.toString (format);

        auto text = bare.toString (format).dropLastCharacters (2) + ">";

        for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
            text << singleLineText (*child);

        return text + "</" + element.getTagName() + ">";
    }

    /** Moves a damaged file out of the way, to name.damaged (or name.damaged-2, -3, ...
        when that is taken), so that nothing of it is lost when a fresh file is saved. */
    bool keepAside (const juce::File& damaged)
    {
        for (int n = 1; n <= 100; ++n)
        {
            const auto aside = damaged.getSiblingFile (damaged.getFileName() + ".damaged" + (n > 1 ? "-" + juce::String (n) : juce::String()));

            if (aside.exists() || aside.isSymbolicLink())
                continue;

            return ::rename (damaged.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0;
        }

        return false;
    }
}

//==============================================================================
Settings::Values::Values (Settings& s)
    : juce::PropertySet (false)
    , owner (s)
{
}

void Settings::Values::propertyChanged()
{
    changed = true;
    owner.startTimer (saveDelayMs);
}

//==============================================================================
void Settings::useHubCopy()
{
    hubCopy = true;
}

struct Settings::Saves
{
    std::mutex writing;
    juce::uint64 onDisk = 0; // the generation of the snapshot the file holds
    std::atomic<bool> failed { false }; // a background save failed: the values wait for the next
};

Settings::Settings()
    : file (settingsFile())
    , saves (std::make_shared<Saves>())
{
    load();
}

Settings::~Settings()
{
    stopTimer();
    flush();
}

void Settings::load()
{
    if (! file.exists() && ! file.isSymbolicLink())
        return;

    juce::MemoryBlock bytes;
    const auto document = file.loadFileAsData (bytes) ? updater::xml::parse (updater::xml::textOf (bytes)) : nullptr;

    if (document == nullptr || ! document->hasTagName (fileTag))
    {
        // Unreadable: start empty, and keep the file for whoever wants to look at it. When
        // it cannot be moved, nothing is saved over it in this run.
        mayWrite = keepAside (file);
        return;
    }

    // Gathered first and stored at once: storing them one by one would search every key
    // read so far for each. A name that comes twice keeps its last value.
    std::map<juce::String, juce::String> read;

    for (auto* element : document->getChildWithTagNameIterator (valueTag))
    {
        const auto name = element->getStringAttribute (nameAttribute);

        // Earlier stores wrote a value that parsed as XML as an element; it reads back as
        // they answered it.
        if (name.isNotEmpty())
            read[name] = element->getFirstChildElement() != nullptr ? singleLineText (*element->getFirstChildElement()) : element->getStringAttribute (valueAttribute);
    }

    values.getAllProperties().addMap (read);
}

bool Settings::flush()
{
    stopTimer();

    if (saves->failed.exchange (false))
        values.changed = true;

    if (! values.changed)
        return true;

    if (! mayWrite)
        return false;

    values.changed = false;

    if (write (*saves, file, snapshot(), ++generation))
        return true;

    values.changed = true;
    return false;
}

juce::StringPairArray Settings::snapshot()
{
    const juce::ScopedLock lock (values.getLock());
    return values.getAllProperties();
}

bool Settings::write (Saves& saves, const juce::File& file, const juce::StringPairArray& all, juce::uint64 generation)
{
    const std::lock_guard<std::mutex> lock (saves.writing);

    if (generation <= saves.onDisk)
        return true;

    // Every value is an attribute, whatever it looks like, so it reads back exactly.
    juce::XmlElement document (fileTag);

    // Last to first, each put in front: adding at the end walks every element before it.
    for (int i = all.size(); --i >= 0;)
    {
        auto* element = new juce::XmlElement (valueTag);
        element->setAttribute (nameAttribute, all.getAllKeys()[i]);
        element->setAttribute (valueAttribute, all.getAllValues()[i]);
        document.prependChildElement (element);
    }

    const auto text = document.toString();

    if (! file.getParentDirectory().createDirectory().wasOk()
        || ! replaceWhole (file, text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return false;

    saves.onDisk = generation;
    return true;
}

void Settings::timerCallback()
{
    stopTimer();

    if (saves->failed.exchange (false))
        values.changed = true;

    if (! values.changed || ! mayWrite)
        return;

    values.changed = false;

    // The snapshot shares the values' text, so taking it costs little whatever they hold;
    // building and writing the file is the job's.
    auto save = [saves = saves, target = file, all = snapshot(), number = ++generation]
    {
        if (! write (*saves, target, all, number))
            saves->failed = true;
    };

    if (! updater::backgroundJobs::start (save))
        save();
}

juce::PropertySet& Settings::get()
{
    return values;
}

juce::String Settings::getString (const char* key, const juce::String& defaultValue)
{
    return values.getValue (juce::String::fromUTF8 (key), defaultValue);
}

double Settings::getDouble (const char* key, double defaultValue)
{
    return values.getDoubleValue (juce::String::fromUTF8 (key), defaultValue);
}

bool Settings::getBool (const char* key, bool defaultValue)
{
    return values.getBoolValue (juce::String::fromUTF8 (key), defaultValue);
}

void Settings::set (const char* key, const juce::var& value)
{
    values.setValue (juce::String::fromUTF8 (key), value);
}

void Settings::setAll (const std::map<juce::String, juce::String>& pairs)
{
    std::map<juce::String, juce::String> changes;

    {
        const juce::ScopedLock lock (values.getLock());
        auto& all = values.getAllProperties();

        // The store's own look-up walks every key, once per value: index them once instead.
        std::map<juce::String, int> stored;

        for (int i = 0; i < all.size(); ++i)
            stored.emplace (all.getAllKeys()[i], i);

        for (const auto& [key, value] : pairs)
        {
            if (key.isEmpty())
                continue;

            if (const auto found = stored.find (key); found == stored.end() || all.getAllValues()[found->second] != value)
                changes.emplace (key, value);
        }

        all.addMap (changes);
    }

    // As set does for each value that changed: saved after the delay.
    if (! changes.empty())
    {
        values.changed = true;
        startTimer (saveDelayMs);
    }
}

std::unique_ptr<juce::XmlElement> Settings::getXml (const char* key)
{
    // The value is text from the file, as unsafe for the XML reader as the file itself.
    return updater::xml::parse (values.getValue (juce::String::fromUTF8 (key)));
}

void Settings::setXml (const char* key, const juce::XmlElement* element)
{
    if (element == nullptr)
        values.removeValue (juce::String::fromUTF8 (key));
    else
        values.setValue (juce::String::fromUTF8 (key), element);
}

juce::File Settings::getFile()
{
    return file;
}
}
