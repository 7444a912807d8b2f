/*
 * Turns the order window's entries into labelled lines and then into one text, with MemoLines
 * splitting the values at their line breaks.
 */
#include "OrderText.h"

namespace orbek {

QStringList MemoLines(const QString &text)
{
    QString unified = text;
    // CR LF goes first: replaced singly, its two characters would leave an empty line between.
    unified.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    unified.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    unified.replace(QChar::LineSeparator, QLatin1Char('\n'));
    // Empty parts are kept, so an empty text gives one empty line.
    return unified.split(QLatin1Char('\n'));
}

QStringList OrderLines(const OrderEntries &entries, const QString &refNoText)
{
    const QString labelled[] = {
        QStringLiteral("İşlem = Yıllık Güncelleme Siparişi"),
        QStringLiteral("Referans No =") + refNoText,
        QStringLiteral("Program =") + entries.programs,
        QStringLiteral("Adı Soyadı =") + entries.name,
        QStringLiteral("Sabit Telefon =") + entries.landline,
        QStringLiteral("Cep Telefonu =") + entries.mobile,
        QStringLiteral("Faks =") + entries.fax,
        QStringLiteral("E-Posta =") + entries.email,
    };
    QStringList lines;
    // Splitting follows labelling, so programs "A\nB" become "Program =A" and "B".
    for (const QString &line : labelled)
        lines += MemoLines(line);
    return lines;
}

QString OrderText(const OrderEntries &entries, const QString &refNoText)
{
    QString text;
    for (const QString &line : OrderLines(entries, refNoText))
        text += line + QLatin1String("\r\n");
    return text;
}

} // namespace orbek
