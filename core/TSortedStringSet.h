// Sorted set of strings in strcmp order, without duplicates, plus the counter
// used when generating unique names.
#pragma once

#include "core/TArray.h"
#include "core/TString.h"

class TSortedStringSet
{
public:
    int count() const { return items_.count(); }
    const TString& operator[](int i) const { return items_[i]; }
    bool contains(const char* text) const;
    // Returns false when the text was already present.
    bool insert(const char* text);
    void clear() { items_.clear(); nameCounter = 0; }

    int nameCounter = 0;

private:
    // Index of the first item not less than text; sets found when equal.
    int lowerBound(const char* text, bool& found) const;
    TArray<TString> items_;
};
