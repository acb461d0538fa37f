#ifndef KRV_WIDGETS_LED_H
#define KRV_WIDGETS_LED_H

// An indicator showing one SVG image per integer value; the choices read "value:path".
//
// LED.cpp holds the frame shared by every HMI widget (construction, binding accessors, the guards of
// ds2ui and ui2ds, the engineering and delayed tool tips, destruction); the display behaviour (the step
// _ds2ui, the choices and the helpers split_string and parse_int) is in LEDBehaviour.cpp.

#include <memory>
#include <string>
#include <vector>

#include <QMap>
#include <QString>
#include <QStringList>
#include <QSvgWidget>

#include <KRV/engine.h>

#include "WidgetInfo.h"

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

class QMouseEvent;
class QShowEvent;

namespace KRV {
namespace Widgets {

// Fields of str between the separators: inner empty fields are kept, no field after a trailing
// separator, none for an empty str.
void split_string(std::vector<std::string>& dst, std::string str, char sep);
// strtol in the given base; true when the whole text was read (so "" gives true and 0).
bool parse_int(long& value, const std::string& text, int base);

class LED : public QSvgWidget {
    Q_OBJECT
    Q_PROPERTY(QString variableName READ variableName WRITE setVariableName NOTIFY variableChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool trace READ trace WRITE setTrace NOTIFY traceChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int refresh READ refresh WRITE setRefresh NOTIFY refreshChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool raw READ raw WRITE setRaw NOTIFY rawChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QStringList choices READ choices WRITE setChoices NOTIFY choicesChanged DESIGNABLE true SCRIPTABLE true STORED true)

public:
    explicit LED(QWidget* parent = nullptr);
    ~LED() override;

    std::shared_ptr<DataStore> dataStore();
    LED& setDataStore(std::shared_ptr<DataStore> ds);
    LED& setVariableName(const std::string& name);
    LED& setVariableName(const QString& name);
    QString variableName() const;
    int variableIndex() const;
    const VariableDescr& variableDescr() const;
    bool trace() const;
    bool setTrace(bool value);
    int refresh() const;
    int setRefresh(int value);
    bool raw() const;
    bool setRaw(bool value);
    QStringList choices() const;
    void setChoices(const QStringList& choices);

signals:
    void variableChanged(QString name);
    void traceChanged(bool value);
    void refreshChanged(int value);
    void rawChanged(bool value);
    void choicesChanged(QStringList choices);

public slots:
    void ui2ds();
    void ds2ui();
    void showTooltip();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // After the guard: show the image of the stored value.
    void _ds2ui(DataStore& ds);

    WidgetInfoPtr m_winfo;
    QStringList m_choices_list;
    QMap<int, QString> m_choices;
    QString dbStr;
    QString originalTip;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
