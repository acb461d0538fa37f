/*
 * Lists each variable's translatable texts as QObject::tr calls, so that Qt's string extraction
 * finds them; the variable's name is each call's disambiguation.
 */
#ifndef DB_TRANSLATIONS_H
#define DB_TRANSLATIONS_H

#include <QString>


/* Per variable: its name, then its other texts, then its choices, indented. */
static const QString db_strings_[] = {
	/* speed */
	QObject::tr("speed", "speed"),
	QObject::tr("Conveyor speed", "speed"),

	/* mode */
	QObject::tr("mode", "mode"),
	QObject::tr("Operating mode", "mode"),
	QObject::tr("Chosen on the panel", "mode"),
	/* choices for mode*/
		QObject::tr("Manual", "mode"),
		QObject::tr("Automatic", "mode"),

	/* alarm */
	QObject::tr("alarm", "alarm"),
	QObject::tr("Alarm", "alarm"),
	/* choices for alarm*/
		QObject::tr("Off", "alarm"),
		QObject::tr("On", "alarm"),

	/* recipe_name */
	QObject::tr("recipe_name", "recipe_name"),
	QObject::tr("Recipe", "recipe_name"),
	QObject::tr("Shown in the title bar", "recipe_name")
};

#endif /* DB_TRANSLATIONS_H */
