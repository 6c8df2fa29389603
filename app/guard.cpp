#include "guard.h"

#include "messagebox.h"

#include "db/error.h"

void runGuarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const db::Error &e) {
        MessageBox::error(e.message());
    } catch (const std::exception &e) {
        MessageBox::error(QString::fromUtf8(e.what()));
    }
}
