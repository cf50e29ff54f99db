// Property-grid rows bound to the fields of a tool's settings record.
//
// Usage: a page creates a PropertyItemSet on its wxPropertyGrid and calls
// build(params) with the tool's parameter list; every row then writes its
// field the moment an edit is committed (clamped, scaled or refused by the
// rules of ToolDescription.h), so an action always sees current values.
// Code that changes a field itself calls refresh() on its item.
//
// Every stored change runs notifyChanged(): the item's own hook, its
// listener, then childChanged() on the group above it. Items live as long
// as the set; the fields they point to must live at least as long.
#pragma once

#include "app/tools/ToolDescription.h"

#include <wx/propgrid/propgrid.h>

#include <functional>
#include <memory>
#include <vector>

class IUserDialogs;
class WPropertyItem;

class IPropertyItem
{
public:
    virtual ~IPropertyItem() = default;
    virtual void notifyChanged() = 0;
    virtual void childChanged(IPropertyItem* child) { (void)child; }
    virtual wxPGProperty* gridProperty() const = 0;
};

// What every item needs from its surroundings.
struct PropertyContext
{
    wxPropertyGrid* grid = nullptr;
    IUserDialogs* dialogs = nullptr;
    wxWindow* owner = nullptr;  // parent of the boxes and pickers
    // Where the grid's change events arrive: a wxPropertyGridManager sends
    // them from itself, not from its grid (null: the grid).
    wxWindow* eventSource = nullptr;
    // Told after every stored change of any item, after its listener (the
    // page asks its tool whether the rows must be described again).
    std::function<void(WPropertyItem&)> stored;
};

class WPropertyItem : public IPropertyItem
{
public:
    WPropertyItem(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    ~WPropertyItem() override = default;

    const ToolParam& param() const { return param_; }
    IPropertyItem* parent() const { return parent_; }
    wxPGProperty* gridProperty() const override { return property_; }
    void setListener(std::function<void(WPropertyItem&)> listener) { listener_ = std::move(listener); }

    void notifyChanged() override;
    // Re-reads the bound field into the row, then notifies.
    void refresh();
    // The field's value shown in the row, without notifying.
    virtual void showField() = 0;

    // An edit from the grid: converts the row's value to the field under
    // the kind's rule, stores it, shows what was stored, notifies.
    virtual void commit(const wxVariant& value) = 0;
    // The message that refuses a pending edit, empty to accept it.
    virtual wxString refusal(const wxVariant& pending) const;

    void setEnabled(bool enabled);

protected:
    // Appends the row under the parent's row (or the grid's top level) and
    // links it back to this item.
    void attach(wxPGProperty* property);
    void showValue(const wxVariant& value);
    void message(const wxString& text) const;

    ToolParam param_;
    IPropertyItem* parent_;
    PropertyContext context_;
    wxPGProperty* property_ = nullptr;

private:
    std::function<void(WPropertyItem&)> listener_;
};

class WPropertyItemHeader : public WPropertyItem
{
public:
    WPropertyItemHeader(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    void showField() override {}
    void commit(const wxVariant&) override {}
};

class WPropertyItemBool : public WPropertyItem
{
public:
    WPropertyItemBool(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    void showField() override;
    void commit(const wxVariant& value) override;
};

class WPropertyItemInt : public WPropertyItem
{
public:
    WPropertyItemInt(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    void showField() override;
    void commit(const wxVariant& value) override;
};

// Shows the value in the row's own units (min..max) and stores the byte,
// scaled to 0..255 when the row scales.
class WPropertyItemByte : public WPropertyItem
{
public:
    WPropertyItemByte(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    void showField() override;
    void commit(const wxVariant& value) override;
};

class WPropertyItemFloat : public WPropertyItem
{
public:
    WPropertyItemFloat(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    void showField() override;
    void commit(const wxVariant& value) override;
};

// A group with the float rows "X", "Y" and "Z"; a change of any of them is
// a change of the vector.
class WPropertyItemVec3 : public WPropertyItem
{
public:
    WPropertyItemVec3(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    void showField() override;
    void commit(const wxVariant&) override {}
    void childChanged(IPropertyItem* child) override;
    WPropertyItemFloat& axis(int i) { return *axes_[i]; }

private:
    ToolParam axisParams_[3];
    std::unique_ptr<WPropertyItemFloat> axes_[3];
};

class WPropertyItemString : public WPropertyItem
{
public:
    WPropertyItemString(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    void showField() override;
    void commit(const wxVariant& value) override;
};

// Read-only text filled by the tool.
class WPropertyItemInfo : public WPropertyItemString
{
public:
    WPropertyItemInfo(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
};

class WPropertyItemOptions : public WPropertyItem
{
public:
    WPropertyItemOptions(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    void showField() override;
    void commit(const wxVariant& value) override;
};

// Rows whose value is a text with a browse button: colours, files, folders.
class WPropertyItemPicker : public WPropertyItem
{
public:
    using WPropertyItem::WPropertyItem;
    void showField() override;
    void commit(const wxVariant& value) override;
    // What the browse button does: asks the person, then stores the choice
    // through the grid as an edit would. Choosing the current value again
    // stores nothing but still notifies. False when nothing was chosen.
    bool pick();
    // The browse dialog: true with a new row text to store; false when
    // cancelled, refused or already handled.
    virtual bool browse(wxString& chosen) = 0;

protected:
    virtual wxString fieldText() const;
    // An open picker's rule: a different path is stored, the same one only
    // notifies.
    bool offer(const wxString& path, wxString& chosen);
};

class WPropertyItemColor : public WPropertyItemPicker
{
public:
    WPropertyItemColor(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    void commit(const wxVariant& value) override;
    wxString refusal(const wxVariant& pending) const override;
    bool browse(wxString& chosen) override;
};

class WPropertyItemOpenFile : public WPropertyItemPicker
{
public:
    WPropertyItemOpenFile(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    bool browse(wxString& chosen) override;
};

class WPropertyItemSaveFile : public WPropertyItemPicker
{
public:
    WPropertyItemSaveFile(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    wxString refusal(const wxVariant& pending) const override;
    bool browse(wxString& chosen) override;
};

class WPropertyItemOpenFolder : public WPropertyItemPicker
{
public:
    WPropertyItemOpenFolder(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    bool browse(wxString& chosen) override;
};

// Shows "%i items selected"; only the picker changes the list.
class WPropertyItemOpenFiles : public WPropertyItemPicker
{
public:
    WPropertyItemOpenFiles(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context);
    void commit(const wxVariant& value) override;
    bool browse(wxString& chosen) override;
};

// The rows of one grid. Listens to the grid's change events and routes them
// to the items.
class PropertyItemSet
{
public:
    explicit PropertyItemSet(const PropertyContext& context);
    ~PropertyItemSet();

    // One item per parameter, in order, under its header. Returns the items
    // by parameter index (a Vec3's axes are owned by its item).
    void build(const ToolParamList& params);
    // Adds one item below parent (null: top level).
    WPropertyItem& add(const ToolParam& param, IPropertyItem* parent);
    // Removes the items below a header (their rows too).
    void clearChildren(WPropertyItem& header);

    int count() const { return (int)items_.size(); }
    WPropertyItem& operator[](int i) { return *items_[(size_t)i]; }
    // The item bound to a field, null when none is.
    WPropertyItem* findByField(const void* field) const;
    WPropertyItem* findByLabel(const char* group, const char* label) const;
    static WPropertyItem* itemOf(wxPGProperty* property);
    // Stores what is still typed in the selected row's editor. False when
    // that value was refused (the person has been told why).
    bool commitOpenEdit();
    const PropertyContext& context() const { return context_; }

private:
    void onChanging(wxPropertyGridEvent& event);
    void onChanged(wxPropertyGridEvent& event);

    PropertyContext context_;
    std::vector<std::unique_ptr<WPropertyItem>> items_;
    bool refused_ = false;
};

std::unique_ptr<WPropertyItem> createPropertyItem(const ToolParam& param, IPropertyItem* parent,
                                                  const PropertyContext& context);
