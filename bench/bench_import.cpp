// Contacts import figures: 900 vCards into an empty caller list, with every record written
// to Callers.DB, and the same with a small picture per contact (900 BMP files). Each figure
// is the median over several runs.
#include "contacts/TContactImporter.h"
#include "contacts/widgets/TPictureWriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Encodes a 96x96 image filled with one colour as JPEG bytes in memory, so every contact can carry
// the same small picture.
QByteArray smallJpeg()
{
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Builds count vCard 3.0 records with numbered names and phone numbers; an empty photo leaves out
// the PHOTO property entirely.
QByteArray cards(int count, const QByteArray& photo)
{
    QByteArray all;
    const QByteArray base64 = photo.toBase64();
    for (int i = 0; i < count; ++i) {
        all += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Nachname " + QByteArray::number(i) +
               ";Vorname;;;\r\nFN:Vorname Nachname " + QByteArray::number(i) +
               "\r\nTEL;TYPE=HOME:+49 30 " + QByteArray::number(1000000 + i) + "\r\n";
        if (!photo.isEmpty()) {
            all += "PHOTO;ENCODING=b;TYPE=JPEG:";
            // Folds the base64 picture into lines of at most 74 characters, each continuation line
            // starting with a space; 200 characters, for example, become lines of 74, 74 and 52.
            for (qsizetype p = 0; p < base64.size(); p += 74)
                all += (p ? " " : "") + base64.mid(p, 74) + "\r\n";
        }
        all += "END:VCARD\r\n";
    }
    return all;
}

// Each run writes the file into a fresh temporary directory, which is removed at the end of the
// iteration, so no run sees what an earlier one imported. Writing the file is outside the timer;
// building the importer and importing are inside it. added keeps the count from the last run only.
double medianImportMs(int runs, const QByteArray& file, TPictureSink* pictures, int& added)
{
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("contacts.vcf"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(file);
        f.close();
        QElapsedTimer t;
        t.start();
        TContactImporter importer(dir.path(), pictures);
        importer.Import({path});
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        added = importer.summary().added;
    }
    std::sort(ms.begin(), ms.end());
    // The median is the middle element of the sorted times; with 5 runs, the third smallest.
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = 5;
    int added = 0;
    // The plain figure passes no picture sink.
    const double plain = medianImportMs(runs, cards(900, QByteArray()), nullptr, added);
    std::printf("import of 900 vCards into an empty Callers.DB, records written: median %.0f ms "
                "(%d added; %d runs; target < 2000 ms)\n",
                plain, added, runs);
    // One picture writer serves all five runs of the second figure.
    TPictureWriter pictures;
    const double withPhotos = medianImportMs(runs, cards(900, smallJpeg()), &pictures, added);
    std::printf("the same with a 96x96 JPEG per contact written as NAME.bmp: median %.0f ms "
                "(%d added; %d runs)\n",
                withPhotos, added, runs);
    return 0;
}
