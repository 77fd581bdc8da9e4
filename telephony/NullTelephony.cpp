/*
 * Backs a control with no lines: Lines returns a member collection whose Count is zero, so Item
 * has no valid index and throws TelephonyError for each one.
 */
#include "NullTelephony.h"

#include "EventTexts.h"

NullTelephony::NullTelephony(QObject* parent)
    : TelephonyControl(parent)
{
}

NullTelephony::~NullTelephony() = default;

bool NullTelephony::initialize() { return false; }

void NullTelephony::CloseAll() { }

void NullTelephony::UnInitialize() { }

ITAPILines* NullTelephony::Lines() { return &m_lines; }

int NullTelephony::NoLines::Count() const { return 0; }

ITAPILine* NullTelephony::NoLines::Item(int index) const
{
    throw TelephonyError(EventTexts::text("ID0800").arg(index));
}
