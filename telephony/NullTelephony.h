#pragma once

#include "ITelephony.h"

// The control of a machine without an exchange: initialize reports it unusable,
// there are no lines, and closing or releasing does nothing. Its operations never
// fail; only Item of its empty line collection throws, as for any bad index.
class NullTelephony : public TelephonyControl
{
    Q_OBJECT
public:
    explicit NullTelephony(QObject* parent = nullptr);
    ~NullTelephony() override;

    bool initialize() override;
    void CloseAll() override;
    void UnInitialize() override;
    ITAPILines* Lines() override;

private:
    class NoLines : public ITAPILines
    {
    public:
        int Count() const override;
        ITAPILine* Item(int index) const override;
    };
    NoLines m_lines;
};
