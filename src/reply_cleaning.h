#pragma once

#include <QString>

/// Removes every CR and LF from both ends of a reply; characters inside stay.
QString cleanTerminator(const QString& reply);

/// Removes every "<", ">", CR and LF from both ends of a reply.
QString cleanBrackets(const QString& reply);
