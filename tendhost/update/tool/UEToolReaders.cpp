// The command-line, variables-file and script-file readers.
#include "tendhost/update/tool/UETool.h"

namespace {

// A reference whose value is again a reference is followed this many times at most, so a file that names
// itself ends.
constexpr int kMaxReferenceDepth = 16;

// The engine's proxy password option: its value never reaches a log line.
constexpr const char* kProxyPasswordOption = "proxy_pass";

// Both warnings of ReadVariablesFile about a line in the wrong section print its value through
// here, so a misplaced proxy_pass line shows only what MaskSecret makes of it.
std::string Shown(const std::string& name, const std::string& value) {
    return NoCaseEquals(name, kProxyPasswordOption) ? MaskSecret(value) : value;
}

}  // namespace

// verbIndex is below zero until a verb is chosen. The first accepted word fills it and
// m_verbsFound together, so the first verb wins and later ones are logged and dropped.
void CUETool::DecideVerb(const std::string& name, int& verbIndex) {
    int match = VerbIndexOf(name);
    // Only a word that names a verb is ever taken as the verb.
    if (match < 0) {
        Log("Warning: unknown verb: " + name + ", ignored.");
        return;
    }
    if (verbIndex >= 0 || !m_verbsFound.empty()) {
        Log("Warning: misplaced verb: " + name + ", ignored.");
        return;
    }
    verbIndex = match;
    m_verbsFound.push_back(name);
}

// Sorts one command-line word into a variables file, an option, a variable or a verb. A value that
// starts with '#' or '@' is a reference: it is replaced by what it points to and the loop decides
// again, as the new value may be empty or another reference.
void CUETool::DecideWord(const std::string& name, std::string value, bool isSwitch, int& verbIndex,
                         std::vector<std::string>& variablesFiles) {
    std::string source;
    // Depth runs from 0 to 16, so after a chain of 16 references the final value is still decided
    // in the last round. One reference more uses up the loop and ends at the warning below it.
    for (int depth = 0; depth <= kMaxReferenceDepth; ++depth) {
        bool option = IsOption(name);
        // An empty value, whether given so or read through a reference, is settled here before
        // value[0] is looked at. A switch without a value sets a variable to empty, but an option
        // is left as it was.
        if (value.empty()) {
            if (name[0] == '@')
                variablesFiles.push_back(name);
            else if (isSwitch && option)
                Log("Warning: no value specified for: " + name);
            else if (isSwitch)
                SetVariable(name, std::string());
            else
                DecideVerb(name, verbIndex);
            return;
        }
        if (value[0] == '#' || value[0] == '@') {
            bool read = value[0] == '#' ? ReadRegistryReference(name, value, source)
                                        : ReadFileReference(value, value, source);
            // A failed read may already have overwritten value, for example with the full path
            // that was tried, and the warning then shows that text instead of the reference.
            if (!read) {
                Log("Warning: couldn't read " + name + " from " + value);
                return;
            }
            continue;
        }
        if (isSwitch && option) {
            m_options.Set(name, value, source);
        } else if (isSwitch) {
            SetVariable(name, value);
        } else if (verbIndex >= 0) {
            Log("Warning: misplaced verb: " + name + ", ignored.");
        } else {
            int match = VerbIndexOf(name);
            if (match >= 0) {
                verbIndex = match;
                Log("Warning: misused verb: " + name + ", ignored.");
            } else {
                Log("Warning: unknown verb: " + name + ", ignored.");
            }
        }
        return;
    }
    Log("Warning: couldn't read " + name + " from " + value);
}

// With a space as line separator every word counts as a line, and "=" splits it: "/a=b @c" gives a
// switch with the value b and then a plain word without a value. The tokenizer is a local one, so
// the rules of m_tokenizer stay as they are.
std::vector<CUETool::CommandWord> CUETool::SplitCommandLine(const std::string& commandLine) {
    CTextTokenizer tokenizer;
    tokenizer.SetNameValueSeparator("=");
    tokenizer.AddLineSeparator(" ");
    tokenizer.AddQuoteChar('"');
    tokenizer.AddQuoteChar('\'');
    tokenizer.AddSwitchPrefix("/");
    tokenizer.AddSwitchPrefix("-");
    std::vector<CommandWord> words;
    tokenizer.LoadText(commandLine.c_str(), static_cast<int>(commandLine.size()) + 1);
    tokenizer.ForEachLine([&] {
        CommandWord word;
        word.name = tokenizer.FirstToken();
        if (word.name.empty())
            return;
        word.value = tokenizer.TokenAfterFirst(0);
        word.isSwitch = tokenizer.SwitchIndex() != 0;
        words.push_back(std::move(word));
    });
    return words;
}

// Variables files are only collected while the words are decided and are read afterwards, in the
// order given, so the switches are stored first. Without any such file the error sink is told and
// nothing more is read, but switches already stored stay set.
void CUETool::ReadCommandLine(const std::string& commandLine) {
    m_verbsFound.clear();
    std::vector<std::string> variablesFiles;
    int verbIndex = -1;
    for (const CommandWord& word : SplitCommandLine(commandLine))
        DecideWord(word.name, word.value, word.isSwitch, verbIndex, variablesFiles);

    if (variablesFiles.empty()) {
        Log("Error: No variables file specified.");
        if (m_errorSink)
            m_errorSink->OnConfigError();
        return;
    }
    for (const std::string& entry : variablesFiles) {
        // The leading '@' is dropped. The name is tried as given and then under m_baseFolder; a
        // file found in neither place costs a warning and the next one is still read.
        std::string file = entry.substr(1);
        if (ReadVariablesFile(file))
            continue;
        if (!m_baseFolder.empty()) {
            std::string inBase = m_baseFolder;
            if (inBase.back() != '\\')
                inBase += '\\';
            if (ReadVariablesFile(inBase + file))
                continue;
        }
        Log("Warning: variables file not found: " + entry);
    }
}

// Clears the rules first because ReadScriptFile and ParseResponse use the same m_tokenizer with
// other separators. The result tells only whether the file could be loaded: ignored lines do not
// make it false.
bool CUETool::ReadVariablesFile(const std::string& path) {
    m_tokenizer.ClearRules();
    m_tokenizer.SetNameValueSeparator("=");
    m_tokenizer.AddLineSeparator("\r");
    m_tokenizer.AddLineSeparator("\n");
    m_tokenizer.AddCommentPrefix("//");
    m_tokenizer.AddCommentPrefix(";");
    m_tokenizer.AddQuoteChar('"');
    m_tokenizer.AddQuoteChar('\'');
    bool inGeneral = false;
    bool sectionSeen = false;
    std::string section;
    if (!m_tokenizer.LoadFile(path))
        return false;
    Log("Processing variables file: " + path);
    m_tokenizer.ForEachLine([&] {
        std::string name = m_tokenizer.FirstToken();
        if (name.empty())
            return;
        std::string value = m_tokenizer.TokenAfterFirst(0);
        std::string source;
        if (name[0] == '[') {
            // 9 is the length of "[general]" with its brackets. Any other header turns inGeneral
            // off again, so the state holds from one header to the next.
            inGeneral = name.size() == 9 && NoCaseEquals(name, "[general]");
            sectionSeen = true;
            section = name;
            return;
        }
        bool option = IsOption(name);
        if (inGeneral && !option) {
            Log("Warning! " + name + "=" + Shown(name, value) + " encountered in [General] section of " +
                path + " file. Line ignored.");
            return;
        }
        if (!inGeneral && option) {
            Log("Warning! " + name + "=" + Shown(name, value) + " encountered in " + section +
                " section of " + path + " file. Line ignored.");
            return;
        }
        for (int depth = 0; depth <= kMaxReferenceDepth; ++depth) {
            if (!value.empty() && (value[0] == '@' || value[0] == '#')) {
                bool read = value[0] == '@' ? ReadFileReference(value, value, source)
                                            : ReadRegistryReference(name, value, source);
                if (!read || depth == kMaxReferenceDepth) {
                    Log("Warning: couldn't read " + name + " from " + value);
                    return;
                }
                continue;
            }
            // A variable above the first header gets this far and is dropped without a warning. An
            // option there was refused earlier, because inGeneral starts as false.
            if (!sectionSeen)
                return;
            if (inGeneral) {
                // Source is still empty for a value written in this file and for one found in the
                // ciphered settings. Both are recorded as coming from this file, marked with '<'.
                if (source.empty())
                    source = "<" + path;
                m_options.Set(name, value, source);
            } else {
                SetVariable(name, value);
            }
            return;
        }
    });
    return true;
}

// Lines are added to m_scriptLines without clearing it, so reading several files joins their lines
// in reading order.
bool CUETool::ReadScriptFile(const std::string& path) {
    m_tokenizer.ClearRules();
    m_tokenizer.AddCommentPrefix(";");
    m_tokenizer.AddCommentPrefix("//");
    m_tokenizer.AddQuoteChar('\'');
    m_tokenizer.AddQuoteChar('"');
    m_tokenizer.AddLineSeparator("\r");
    m_tokenizer.AddLineSeparator("\n");
    m_tokenizer.AddTokenSeparator(" ");
    // Script lines split at spaces only, whichever reader used the tokenizer before.
    m_tokenizer.SetNameValueSeparator(std::string());
    if (!m_tokenizer.LoadFile(path)) {
        Log("Warning: script file not found: " + path);
        return false;
    }
    m_tokenizer.ForEachLine([&] {
        std::vector<std::string> line;
        line.push_back(m_tokenizer.FirstToken());
        if (line[0].empty())
            return;
        m_tokenizer.CopyTokensAfterFirst(line);
        // Tokens are expanded after the split, so a variable whose value holds spaces stays one
        // token. One token that does not resolve drops its whole line; the return ends only this
        // line's callback.
        for (std::string& token : line) {
            if (!ExpandVariables(token)) {
                Log("Warning: script line of " + path + " skipped: its variables do not resolve.");
                return;
            }
        }
        m_scriptLines.push_back(std::move(line));
    });
    return true;
}
