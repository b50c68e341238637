#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace Varnac3 {

// A toolkit choice made through the environment, where the toolkit offers
// no other way: set only when the user has not set it, and taken back once
// the part that reads it exists, so that the programs we start (ping, ps, a
// browser, the next version after an update) see the user's environment.
class EnvDefault
{
public:
    EnvDefault(const char *name, const QByteArray &value)
        : m_name(name)
        , m_ours(!qEnvironmentVariableIsSet(name))
    {
        if (m_ours)
            qputenv(m_name, value);
    }
    ~EnvDefault() { restore(); }
    EnvDefault(const EnvDefault &) = delete;
    EnvDefault &operator=(const EnvDefault &) = delete;

    void restore()
    {
        if (m_ours)
            qunsetenv(m_name);
        m_ours = false;
    }

private:
    const char *m_name;
    bool m_ours;
};

} // namespace Varnac3
