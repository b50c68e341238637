#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// A sentence as the core makes it: its translation context, its source text
// and its arguments, each a word or another sentence. The core journals it in
// its own language; a view that gets it through the bus says it in the view's.
// A Russian window and an English `--status` can so look at one core.
class Message
{
public:
    Message() = default;
    // `source` must be a literal marked for translation (QT_TRANSLATE_NOOP).
    Message(const char *context, const char *source);
    // Words that are not translated: names, addresses, what the user wrote.
    static Message plain(const QString &words);
    // The parts said one after the other with `separator` between them.
    static Message joined(const QVector<Message> &parts, const QString &separator);

    Message &arg(const QString &word);
    Message &arg(const Message &sentence);
    Message &arg(qint64 number);
    Message &arg(const QString &a1, const QString &a2) { return arg(a1).arg(a2); }

    bool isEmpty() const;
    // In the language installed in this process.
    QString text() const;
    // Its source text with the arguments filled in, untranslated.
    QString sourceText() const;

    // What travels: a string for plain words, otherwise a list
    // [context, source, arguments...] (a joined one has no context and its
    // separator as the source).
    QVariant toVariant() const;
    static Message fromVariant(const QVariant &value);

    bool operator==(const Message &other) const;
    bool operator!=(const Message &other) const { return !(*this == other); }

private:
    QString render(bool translate) const;

    enum Kind { Empty, Plain, Sentence, Joined };
    Kind m_kind = Empty;
    QString m_context;
    QString m_source; // the words of a plain one; the separator of a joined one
    QVector<Message> m_args;
};

Q_DECLARE_METATYPE(Message)

// The core's own sentences share one translation context, "main", so that the
// catalogue finds them wherever the code that says them moves. `text` is a
// literal marked with QT_TRANSLATE_NOOP("main", ...).
QString trMain(const char *text);
Message msgMain(const char *text);
