/*
 * Cleans and checks what was typed into the add-files window, without touching controls or
 * settings. WithoutLeftOut is the shared first step for addresses and extension texts. An address
 * is then escaped, parsed and limited to three schemes, while an extension text is cleaned first
 * and split in a separate call, so the caller can remember the cleaned form.
 */
#include "cocoa/add_files_request.h"

#include <QList>
#include <QString>
#include <algorithm>

#include "core/string_url_helpers.h"

namespace zl {

namespace {

// Control and format characters, white space and line ends.
bool IsLeftOut(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format || QChar::isSpace(c);
}

QString WithoutLeftOut(std::string_view typed) {
    QString kept;
    // Whole code points are tested, since half of a surrogate pair would have no useful category.
    for (const char32_t c :
         QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size())).toUcs4()) {
        if (!IsLeftOut(c)) {
            kept.append(QString::fromUcs4(&c, 1));
        }
    }
    return kept;
}

bool IsGrabbedScheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ftp";
}

}  // namespace

std::variant<StartAddress, std::string> ParseStartAddress(std::string_view typed) {
    const std::string escaped = CopyPercentEscaped(WithoutLeftOut(typed).toStdString());
    std::optional<Url> url = Url::Parse(escaped);
    if (!url) {
        return std::string("Invalid URL. Please check the syntax");
    }
    if (!IsGrabbedScheme(url->Scheme())) {
        return std::string("URLs must start with http://, https:// or ftp://");
    }
    if (url->Scheme() == "ftp" && !escaped.ends_with('/')) {
        url = Url::Parse(escaped + "/");
        if (!url) {
            return std::string("Invalid URL. Please check the syntax");
        }
    }
    return StartAddress{*url, escaped};
}

Value RememberRecent(const Value& list, const std::string& entry) {
    Array recent{Value::String(entry)};
    if (const Array* old = list.AsArray()) {
        for (const Value& item : *old) {
            const std::string* text = item.AsString();
            // With 30 old entries and a new one, the new one leads, 29 old ones follow and the
            // last is dropped. Items that are not strings are kept as they are.
            if (recent.size() < kRecentEntriesKept && !(text && *text == entry)) {
                recent.push_back(item);
            }
        }
    }
    return Value::MakeArray(std::move(recent));
}

std::string CleanExtensionText(std::string_view typed) {
    return WithoutLeftOut(typed).toLower().remove(QChar('.')).toStdString();
}

std::optional<std::vector<std::string>> SplitExtensionList(const std::string& cleaned) {
    if (QString::fromStdString(cleaned).size() <= 1) {
        return std::nullopt;
    }
    std::vector<std::string> extensions;
    for (const std::string_view piece : SplitCString(cleaned, ';')) {
        extensions.emplace_back(piece);
    }
    // "jpg;png;" gives "jpg" and "png"; an empty piece in the middle, as in "jpg;;png", stays.
    if (extensions.back().empty()) {
        extensions.pop_back();
    }
    return extensions;
}

}  // namespace zl
