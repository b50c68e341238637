/*
 * Keeps a sentence as a tree of words and nested sentences, and turns it into text only when
 * asked, translated or in its source wording. Arguments are appended in call order, and that order
 * decides which numbered place each one fills. toVariant() flattens the tree into strings and
 * nested lists, and fromVariant() rebuilds it by recursion.
 */
#include "message.h"

#include <QCoreApplication>

Message::Message(const char *context, const char *source)
    : m_kind(Sentence)
    , m_context(QString::fromLatin1(context))
    , m_source(QString::fromUtf8(source))
{
}

Message Message::plain(const QString &words)
{
    Message m;
    if (!words.isEmpty()) {
        // Empty words leave the message Empty, so joined() skips it and isEmpty() holds.
        m.m_kind = Plain;
        m.m_source = words;
    }
    return m;
}

Message Message::joined(const QVector<Message> &parts, const QString &separator)
{
    Message m;
    for (const Message &part : parts) {
        // Empty parts are dropped so that no separator is doubled: "a", "" and "b" joined with ",
        // " give "a, b".
        if (!part.isEmpty())
            m.m_args.append(part);
    }
    if (!m.m_args.isEmpty()) {
        m.m_kind = Joined;
        m.m_source = separator;
    }
    return m;
}

Message &Message::arg(const QString &word)
{
    Message m;
    m.m_kind = Plain; // even when empty: the place is filled
    m.m_source = word;
    m_args.append(m);
    return *this;
}

Message &Message::arg(const Message &sentence)
{
    m_args.append(sentence);
    return *this;
}

Message &Message::arg(qint64 number)
{
    // Formatted here, without locale grouping, so the number travels and compares as a plain word.
    return arg(QString::number(number));
}

bool Message::isEmpty() const
{
    return m_kind == Empty || (m_kind == Plain && m_source.isEmpty());
}

QString Message::text() const
{
    return render(true);
}

QString Message::sourceText() const
{
    return render(false);
}

QString Message::render(bool translate) const
{
    switch (m_kind) {
    case Empty:
        return QString();
    case Plain:
        return m_source;
    case Joined: {
        QStringList parts;
        // Each part renders itself with the same flag, so nested sentences follow the language of
        // the whole.
        for (const Message &m : m_args)
            parts << m.render(translate);
        return parts.join(m_source);
    }
    case Sentence:
        break;
    }
    QString text = translate ? QCoreApplication::translate(m_context.toLatin1().constData(),
                                                           m_source.toUtf8().constData())
                             : m_source;
    // One pass over all arguments, so that a "%2" inside an argument is never
    // taken for a place of this sentence.
    switch (m_args.size()) {
    case 0:
        return text;
    case 1:
        return text.arg(m_args[0].render(translate));
    case 2:
        return text.arg(m_args[0].render(translate), m_args[1].render(translate));
    case 3:
        return text.arg(m_args[0].render(translate), m_args[1].render(translate), m_args[2].render(translate));
    default:
        break;
    }
    QStringList args;
    for (const Message &m : m_args)
        args << m.render(translate);
    // value() gives an empty string past the end of the list, so one call serves every count from
    // four to nine.
    return text.arg(args.value(0), args.value(1), args.value(2), args.value(3), args.value(4), args.value(5),
                    args.value(6), args.value(7), args.value(8));
}

QVariant Message::toVariant() const
{
    if (m_kind == Empty)
        return QString();
    if (m_kind == Plain)
        return m_source;
    // The empty context is what marks a joined message for fromVariant(). A sentence "Lost %1" in
    // "main" with the word "db" becomes ["main", "Lost %1", "db"].
    QVariantList list{m_kind == Joined ? QString() : m_context, m_source};
    for (const Message &m : m_args)
        list << m.toVariant();
    return list;
}

Message Message::fromVariant(const QVariant &value)
{
    // Both list types are accepted, because a sentence whose arguments are all plain words
    // consists of strings alone.
    if (value.userType() != QMetaType::QVariantList && value.userType() != QMetaType::QStringList)
        return plain(value.toString());
    const QVariantList list = value.toList();
    // Context and source are both required; a shorter list yields an Empty message.
    if (list.size() < 2)
        return Message();
    Message m;
    m.m_context = list.at(0).toString();
    m.m_source = list.at(1).toString();
    m.m_kind = m.m_context.isEmpty() ? Joined : Sentence;
    for (int i = 2; i < list.size(); ++i) {
        Message a = fromVariant(list.at(i));
        if (a.m_kind == Empty) // an empty word still fills its place
            a.m_kind = Plain;
        m.m_args.append(a);
    }
    return m;
}

bool Message::operator==(const Message &other) const
{
    // Compares structure, not wording: a plain message and a sentence that read the same are still
    // unequal.
    return m_kind == other.m_kind && m_context == other.m_context && m_source == other.m_source
        && m_args == other.m_args;
}

QString trMain(const char *text)
{
    return QCoreApplication::translate("main", text);
}

Message msgMain(const char *text)
{
    return Message("main", text);
}
