#ifndef KRV_WIDGETS_EDITINTEGER_H
#define KRV_WIDGETS_EDITINTEGER_H

// A line edit for a number, shown and typed in the variable's decimals and optionally in a display unit.
//
// EditInteger.cpp holds the frame shared by every HMI widget (construction, binding accessors, the
// guards of ds2ui and ui2ds, the engineering tool tip, destruction); the editing behaviour (the steps
// _ds2ui and _ui2ds, the editing slots and the focus, mouse and key handlers) is in EditIntegerBehaviour.cpp.

#include <memory>
#include <string>

#include <QLineEdit>
#include <QString>

#include <KRV/engine.h>

#include "WidgetInfo.h"

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

class QFocusEvent;
class QKeyEvent;
class QMouseEvent;
class QShowEvent;

namespace KRV {
namespace Widgets {

class UnitLabel;

class EditInteger : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString variableName READ variableName WRITE setVariableName NOTIFY variableChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool trace READ trace WRITE setTrace NOTIFY traceChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int refresh READ refresh WRITE setRefresh NOTIFY refreshChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString nativeUnit READ nativeUnit DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString displayUnit READ displayUnit WRITE setDisplayUnit NOTIFY displayUnitChanged DESIGNABLE true SCRIPTABLE true STORED true)

public:
    explicit EditInteger(QWidget* parent = nullptr);
    EditInteger(int defaultValue, Qt::Alignment alignment, QWidget* parent = nullptr);
    ~EditInteger() override;

    std::shared_ptr<DataStore> dataStore();
    EditInteger& setDataStore(std::shared_ptr<DataStore> ds);
    EditInteger& setVariableName(const std::string& name);
    EditInteger& setVariableName(const QString& name);
    QString variableName() const;
    int variableIndex() const;
    const VariableDescr& variableDescr() const;
    bool trace() const;
    bool setTrace(bool value);
    int refresh() const;
    int setRefresh(int value);
    QString nativeUnit() const;
    QString displayUnit() const;
    QString setDisplayUnit(const QString& name);
    DisplayUnitPtr nativeUnitPtr() const;
    DisplayUnitPtr displayUnitPtr() const;

signals:
    void variableChanged(QString name);
    void integerVariableValueChanged(int value);
    void floatVariableValueChanged(float value);
    void traceChanged(bool value);
    void refreshChanged(int value);
    void displayUnitChanged(QString name);

public slots:
    void contentsEdited(const QString& text);
    void contentsEditingFinished();
    void ui2ds();
    void ds2ui();
    void setIntegerValue(int value);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // A copy of the binding (for UnitLabel::setReferenceWidget).
    WidgetInfoPtr widgetInfo() const { return m_winfo; }
    friend class UnitLabel;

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
