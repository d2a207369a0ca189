// While it lives, notes every symbol name a screen asks for that no symbol family draws, and fails the
// test at its end when there was one.
#pragma once

#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>

namespace glimmerhold::testing {

class SymbolUseGuard {
public:
    SymbolUseGuard() {
        unknown().clear();
        previous() = qInstallMessageHandler(&SymbolUseGuard::note);
    }
    ~SymbolUseGuard() {
        qInstallMessageHandler(previous());
        EXPECT_TRUE(unknown().isEmpty()) << "unknown symbols: " << unknown().join(", ").toStdString();
    }
    SymbolUseGuard(const SymbolUseGuard&) = delete;
    SymbolUseGuard& operator=(const SymbolUseGuard&) = delete;

private:
    static QStringList& unknown() {
        static QStringList names;
        return names;
    }
    static QtMessageHandler& previous() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void note(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type == QtWarningMsg && message.startsWith(QLatin1String("unknown symbol ")))
            unknown().push_back(message);
        else if (previous())
            previous()(type, context, message);
    }
};

} // namespace glimmerhold::testing
