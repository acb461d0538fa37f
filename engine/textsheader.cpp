// textsheader: loads a data-store configuration and writes a header that lists every translatable text
// of it (names, descriptions, notes, choice texts) as QObject::tr calls, for Qt's translation tools.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine.h"
#include "tool_report_private.h"

using namespace KRV;

namespace {

// The characters of a C++ string literal holding the text: quotes, backslashes and line ends escaped,
// other control characters in octal, and a "?" after a "?" escaped so that no trigraph can form (one
// could turn into a backslash under ISO modes). Tabs and every other character stay as they are.
std::string literal_text(const std::string& text)
{
    std::string out;
    char previous = '\0';
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '"')
            out += "\\\"";
        else if (ch == '\\')
            out += "\\\\";
        else if (ch == '\n')
            out += "\\n";
        else if (ch == '\r')
            out += "\\r";
        else if (ch == '?' && previous == '?')
            out += "\\?";
        else if ((c < 0x20 && ch != '\t') || c == 0x7f) {
            char octal[8];
            std::snprintf(octal, sizeof(octal), "\\%03o", static_cast<unsigned>(c));
            out += octal;
        } else
            out += ch;
        previous = ch;
    }
    return out;
}

// The text inside a block comment: a "*/" in it would end the comment early.
std::string comment_text(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/')
            out += ' ';
    }
    return out;
}

// QObject::tr("text", "name")
std::string entry(const std::string& text, const std::string& name)
{
    return "QObject::tr(\"" + literal_text(text) + "\", \"" + literal_text(name) + "\")";
}

std::string header_text(const std::vector<VariableDescr>& descriptions)
{
    std::ostringstream h;
    h << "#ifndef DB_TRANSLATIONS_H\n"
      << "#define DB_TRANSLATIONS_H\n"
      << "\n"
      << "#include <QString>\n"
      << "\n"
      << "\n"
      << "static const QString db_strings_[] = {\n";
    for (size_t i = 0; i < descriptions.size(); ++i) {
        const VariableDescr& vd = descriptions[i];
        const std::string& name = vd.name;
        const bool more = i + 1 < descriptions.size();
        const bool hasNotes = !vd.notes.empty();
        const bool hasChoices = !vd.choices.empty();

        h << "\t/* " << comment_text(name) << " */\n";
        h << "\t" << entry(name, name) << ",\n";
        h << "\t" << entry(vd.description, name) << (more || hasNotes || hasChoices ? "," : "") << "\n";
        if (hasNotes)
            h << "\t" << entry(vd.notes, name) << (more || hasChoices ? "," : "") << "\n";
        if (hasChoices) {
            h << "\t/* choices for " << comment_text(name) << "*/\n";
            for (size_t j = 0; j < vd.choices.size(); ++j) {
                const bool moreChoices = j + 1 < vd.choices.size();
                h << "\t\t" << entry(vd.choices[j].text, name) << (moreChoices || more ? "," : "") << "\n";
            }
        }
        if (more)
            h << "\n";
    }
    h << "};\n"
      << "\n"
      << "#endif /* DB_TRANSLATIONS_H */\n";
    return h.str();
}

void terminate_handler()
{
    report_unhandled_exception();
    std::abort();
}

} // namespace

bool run(const std::string& configPath, const std::string& headerPath)
{
    DataStore ds;
    try {
        ds.loadConfig(configPath);
    } catch (const std::runtime_error& e) {
        std::cerr << "RUNTIME ERROR: " << e.what() << std::endl;
        std::cerr << "(ignoring...)" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "EXCEPTION: " << exception_text(e) << std::endl;
        return false;
    }

    const std::string text = header_text(ds.getDescriptions());

    // A header that is not written in full must not pass for a good one: the application's build would
    // go on with stale or missing texts.
    std::ofstream out(headerPath, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open()) {
        const int err = errno;
        std::cerr << "ERROR: can't open file '" << headerPath << "' : " << std::strerror(err) << std::endl;
        return false;
    }
    out << text;
    out.close();
    if (out.fail()) {
        const int err = errno;
        std::cerr << "ERROR: can't write file '" << headerPath << "' : " << std::strerror(err) << std::endl;
        return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    std::set_terminate(terminate_handler);
    if (argc < 3) {
        std::cout << "Usage: " << (argc > 0 ? argv[0] : "textsheader") << " DB_CFG OUTPUT_TRANSLATION_HEADER" << std::endl;
        return 1;
    }
    return run(argv[1], argv[2]) ? 0 : 1;
}
