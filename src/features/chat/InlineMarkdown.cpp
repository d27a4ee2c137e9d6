#include "features/chat/InlineMarkdown.h"

#include <QUrl>

#include <optional>

namespace tarq::features::chat {

namespace {

bool isPunctuation(QChar c) {
    return c.isPunct() || c.isSymbol();
}

class Parser {
public:
    Parser(const QString& text, const QString& codeBackground)
        : m_text(text), m_codeBackground(codeBackground) {}

    // Inline content of [begin, end) as HTML.
    QString parse(qsizetype begin, qsizetype end) {
        QString out;
        qsizetype i = begin;
        while (i < end) {
            const QChar c = m_text[i];
            if (c == '\\' && i + 1 < end && isPunctuation(m_text[i + 1])) {
                out += QString(m_text[i + 1]).toHtmlEscaped();
                i += 2;
                continue;
            }
            if (c == '`') {
                if (auto next = codeSpan(i, end, out)) {
                    i = *next;
                    continue;
                }
            }
            if (c == '*' || c == '_' || c == '~') {
                if (auto next = emphasis(i, end, out)) {
                    i = *next;
                    continue;
                }
            }
            if (c == '[') {
                if (auto next = link(i, end, out)) {
                    i = *next;
                    continue;
                }
            }
            if (c == '<') {
                if (auto next = autolink(i, end, out)) {
                    i = *next;
                    continue;
                }
            }
            // A run of the same delimiter that opened nothing stays literal as a whole.
            qsizetype run = i + 1;
            if (c == '*' || c == '_' || c == '~' || c == '`') {
                while (run < end && m_text[run] == c)
                    ++run;
            }
            out += m_text.mid(i, run - i).toHtmlEscaped();
            i = run;
        }
        return out;
    }

private:
    qsizetype runLength(qsizetype at, qsizetype end, QChar c) const {
        qsizetype n = 0;
        while (at + n < end && m_text[at + n] == c)
            ++n;
        return n;
    }

    std::optional<qsizetype> codeSpan(qsizetype at, qsizetype end, QString& out) {
        const qsizetype ticks = runLength(at, end, '`');
        for (qsizetype j = at + ticks; j < end;) {
            if (m_text[j] != '`') {
                ++j;
                continue;
            }
            const qsizetype closing = runLength(j, end, '`');
            if (closing == ticks) {
                out += QStringLiteral("<code style=\"background-color:%1;\">").arg(m_codeBackground);
                out += m_text.mid(at + ticks, j - at - ticks).toHtmlEscaped();
                out += QStringLiteral("</code>");
                return j + closing;
            }
            j += closing;
        }
        return std::nullopt;
    }

    bool isWordCharacter(qsizetype at) const {
        return at >= 0 && at < m_text.size() && m_text[at].isLetterOrNumber();
    }

    std::optional<qsizetype> emphasis(qsizetype at, qsizetype end, QString& out) {
        const QChar c = m_text[at];
        const qsizetype length = runLength(at, end, c);
        if (c == '~' ? length != 2 : length > 3)
            return std::nullopt;
        const qsizetype inner = at + length;
        if (inner >= end || m_text[inner].isSpace())
            return std::nullopt;
        if (c == '_' && isWordCharacter(at - 1))
            return std::nullopt; // inside a word: snake_case stays as typed
        for (qsizetype j = inner + 1; j < end; ++j) {
            if (m_text[j] != c)
                continue;
            const qsizetype closing = runLength(j, end, c);
            if (closing == length && !m_text[j - 1].isSpace() &&
                !(c == '_' && isWordCharacter(j + closing))) {
                const QString content = parse(inner, j);
                if (c == '~')
                    out += "<s>" + content + "</s>";
                else if (length == 1)
                    out += "<i>" + content + "</i>";
                else if (length == 2)
                    out += "<b>" + content + "</b>";
                else
                    out += "<b><i>" + content + "</i></b>";
                return j + closing;
            }
            j += closing - 1;
        }
        return std::nullopt;
    }

    std::optional<qsizetype> link(qsizetype at, qsizetype end, QString& out) {
        qsizetype depth = 0;
        qsizetype close = -1;
        for (qsizetype j = at; j < end; ++j) {
            if (m_text[j] == '\\') {
                ++j;
                continue;
            }
            if (m_text[j] == '[')
                ++depth;
            else if (m_text[j] == ']' && --depth == 0) {
                close = j;
                break;
            }
        }
        if (close < 0 || close + 1 >= end || m_text[close + 1] != '(')
            return std::nullopt;
        // The destination ends at the parenthesis that balances the opening one.
        qsizetype urlEnd = -1;
        for (qsizetype j = close + 2, open = 1; j < end; ++j) {
            if (m_text[j] == '(')
                ++open;
            else if (m_text[j] == ')' && --open == 0) {
                urlEnd = j;
                break;
            }
        }
        if (urlEnd < 0)
            return std::nullopt;
        const QString url = m_text.mid(close + 2, urlEnd - close - 2).trimmed();
        if (url.isEmpty() || url.contains(QChar(' ')) || url.contains('\n'))
            return std::nullopt;
        const QString label = parse(at + 1, close);
        if (InlineMarkdown::isOpenableLink(url))
            out += QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), label);
        else
            out += label;
        return urlEnd + 1;
    }

    std::optional<qsizetype> autolink(qsizetype at, qsizetype end, QString& out) {
        const qsizetype close = m_text.indexOf('>', at + 1);
        if (close < 0 || close >= end)
            return std::nullopt;
        const QString url = m_text.mid(at + 1, close - at - 1);
        if (url.contains(QChar(' ')) || !InlineMarkdown::isOpenableLink(url))
            return std::nullopt;
        const QString shown = url.startsWith("mailto:", Qt::CaseInsensitive) ? url.mid(7) : url;
        out += QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), shown.toHtmlEscaped());
        return close + 1;
    }

    const QString& m_text;
    const QString& m_codeBackground;
};

} // namespace

namespace InlineMarkdown {

QString toHTML(std::string_view markdown, const QString& codeBackground) {
    const QString text = QString::fromUtf8(markdown.data(), qsizetype(markdown.size()));
    Parser parser(text, codeBackground);
    return QStringLiteral("<div style=\"white-space:pre-wrap;\">") + parser.parse(0, text.size()) +
           QStringLiteral("</div>");
}

bool isOpenableLink(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == "mailto")
        return !parsed.path().isEmpty();
    return (scheme == "http" || scheme == "https") && !parsed.host().isEmpty();
}

} // namespace InlineMarkdown

} // namespace tarq::features::chat
