#ifndef KRV_WIDGETS_EDITCSTRING_H
#define KRV_WIDGETS_EDITCSTRING_H

// A line edit for a text held in a run of integer variables (the engine's C-string layout).
//
// EditCString.cpp holds the frame shared by every HMI widget (construction, binding accessors, the guards of
// ds2ui and ui2ds, destruction); the editing behaviour (the steps _ds2ui and _ui2ds, the editing and
// programmatic slots and the focus handlers) is in EditCStringBehaviour.cpp.

#include <memory>
#include <string>

#include <QLineEdit>
#include <QString>

#include <KRV/engine.h>

#include "WidgetInfo.h"

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

class QFocusEvent;
class QMouseEvent;
class QShowEvent;

namespace KRV {
namespace Widgets {

class EditCString : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString variableName READ variableName WRITE setVariableName NOTIFY variableChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool trace READ trace WRITE setTrace NOTIFY traceChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int refresh READ refresh WRITE setRefresh NOTIFY refreshChanged DESIGNABLE true SCRIPTABLE true STORED true)

public:
    explicit EditCString(QWidget* parent = nullptr);
    EditCString(const QString& placeholder, Qt::Alignment alignment, QWidget* parent = nullptr);
    ~EditCString() override;

    std::shared_ptr<DataStore> dataStore();
    EditCString& setDataStore(std::shared_ptr<DataStore> ds);
    EditCString& setVariableName(const std::string& name);
    EditCString& setVariableName(const QString& name);
    QString variableName() const;
    int variableIndex() const;
    const VariableDescr& variableDescr() const;
    bool trace() const;
    bool setTrace(bool value);
    int refresh() const;
    int setRefresh(int value);

signals:
    void variableChanged(QString name);
    void stringVariableValueChanged(QString value);
    void traceChanged(bool value);
    void refreshChanged(int value);
    void ui2LoggerMsg(QString msg);

public slots:
    void contentsEdited(const QString& text);
    void contentsEditingFinished();
    void ui2ds();
    void ds2ui();
    void setStringValue(const std::string& value);
    void setStringValue(const QString& value);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _init();
    // After the guards: show the stored value / write the shown one.
    void _ds2ui(DataStore& ds);
    void _ui2ds(DataStore& ds);

    WidgetInfoPtr m_winfo;
    bool m_edited;
    std::string m_original_text;
    QString dbStr;
    QString originalTip;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
