#ifndef KRV_WIDGETS_UNITLABEL_H
#define KRV_WIDGETS_UNITLABEL_H

// The name of the display unit of a variable, or of the one a neighbouring EditInteger or Label uses
// (its reference widget), optionally in parentheses.
//
// UnitLabel.cpp holds the frame shared by every HMI widget (construction, binding accessors, whose unit
// operations act on the reference binding, the guards of ds2ui and ui2ds, show handling, destruction); the
// display behaviour (the steps _ds2ui and _ui2ds, the reference widget and the parentheses) is in
// UnitLabelBehaviour.cpp.

#include <memory>
#include <string>

#include <QLabel>
#include <QString>

#include <KRV/engine.h>

#include "WidgetInfo.h"

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

class QShowEvent;

namespace KRV {
namespace Widgets {

class EditInteger;
class Label;

class UnitLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString variableName READ variableName WRITE setVariableName NOTIFY variableChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool trace READ trace WRITE setTrace NOTIFY traceChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int refresh READ refresh WRITE setRefresh NOTIFY refreshChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool raw READ raw WRITE setRaw NOTIFY rawChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool descriptionAppend READ descriptionAppend WRITE setDescriptionAppend DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool descriptionPrepend READ descriptionPrepend WRITE setDescriptionPrepend DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString nativeUnit READ nativeUnit DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString displayUnit READ displayUnit WRITE setDisplayUnit NOTIFY displayUnitChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool displayParenthesis READ displayParenthesis WRITE setDisplayParenthesis DESIGNABLE true SCRIPTABLE true STORED true)

public:
    explicit UnitLabel(QWidget* parent = nullptr);
    ~UnitLabel() override;

    std::shared_ptr<DataStore> dataStore();
    UnitLabel& setDataStore(std::shared_ptr<DataStore> ds);
    UnitLabel& setVariableName(const std::string& name);
    UnitLabel& setVariableName(const QString& name);
    QString variableName() const;
    int variableIndex() const;
    const VariableDescr& variableDescr() const;
    bool trace() const;
    bool setTrace(bool value);
    int refresh() const;
    int setRefresh(int value);
    bool raw() const;
    bool setRaw(bool value);
    bool descriptionAppend() const;
    bool setDescriptionAppend(bool value);
    bool descriptionPrepend() const;
    bool setDescriptionPrepend(bool value);
    // The unit operations act on the reference binding when there is one.
    QString nativeUnit() const;
    QString displayUnit() const;
    QString setDisplayUnit(const QString& name);
    DisplayUnitPtr nativeUnitPtr() const;
    DisplayUnitPtr displayUnitPtr() const;

    UnitLabel& setReferenceWidget(EditInteger* widget);
    UnitLabel& setReferenceWidget(Label* widget);
    bool displayParenthesis() const;
    bool setDisplayParenthesis(bool value);

signals:
    void variableChanged(QString name);
    void traceChanged(bool value);
    void refreshChanged(int value);
    void rawChanged(bool value);
    // Declared for the displayUnit property; never emitted.
    void displayUnitChanged(QString name);

public slots:
    void ui2ds();
    void ds2ui();

protected:
    void showEvent(QShowEvent* event) override;

    // The reference binding when one is held, else the own.
    WidgetInfoPtr referenceWInfo() const;

private:
    // After the guards: show the unit name / write the trace line.
    void _ds2ui(DataStore& ds);
    void _ui2ds(DataStore& ds);

    WidgetInfoPtr m_reference_winfo;
    WidgetInfoPtr m_winfo;
    bool m_parenthesis;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
