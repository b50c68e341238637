<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AppUpdater</name>
    <message>
        <source>This copy of %1 does not run from an AppImage and cannot update itself. Your package manager or the download link brings the new version.</source>
        <translation>Эта копия %1 запущена не из AppImage и не может обновить себя сама. Новую версию установит менеджер пакетов или можно загрузить её по ссылке.</translation>
    </message>
</context>
<context>
    <name>ChecksDialog</name>
    <message>
        <source>More checks</source>
        <translation>Другие проверки</translation>
    </message>
    <message>
        <source>Each command runs with /bin/sh every tick; exit code 0 is healthy. A command still running at its time-out is killed and counts as failed.</source>
        <translation>Каждая команда выполняется через /bin/sh на каждом такте; код завершения 0 означает, что всё в порядке. Команда, не завершившаяся к своему тайм-ауту, прерывается и считается неудачной.</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Имя</translation>
    </message>
    <message>
        <source>Name of check command %1</source>
        <translation>Имя команды проверки %1</translation>
    </message>
    <message>
        <source>Command line</source>
        <translation>Командная строка</translation>
    </message>
    <message>
        <source>Command line of check command %1</source>
        <translation>Командная строка команды проверки %1</translation>
    </message>
    <message>
        <source>Time-out in seconds</source>
        <translation>Тайм-аут в секундах</translation>
    </message>
    <message>
        <source>Time-out in seconds of check command %1</source>
        <translation>Тайм-аут в секундах команды проверки %1</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>Проверить</translation>
    </message>
    <message>
        <source>Test check command %1</source>
        <translation>Проверить команду проверки %1</translation>
    </message>
    <message>
        <source>Runs the command once and shows its exit and output</source>
        <translation>Выполняет команду один раз и показывает код завершения и вывод</translation>
    </message>
    <message>
        <source>running…</source>
        <translation>выполняется…</translation>
    </message>
    <message>
        <source>Remove this command</source>
        <translation>Удалить эту команду</translation>
    </message>
    <message>
        <source>Remove check command %1</source>
        <translation>Удалить команду проверки %1</translation>
    </message>
    <message>
        <source>Add a command</source>
        <translation>Добавить команду</translation>
    </message>
    <message>
        <source>Output of the tested command</source>
        <translation>Вывод проверенной команды</translation>
    </message>
    <message>
        <source>Failed ticks in a row before the keep-alive is withheld:</source>
        <translation>Неудачных тактов подряд до остановки сигнала поддержки:</translation>
    </message>
    <message>
        <source>Failed ticks in a row before the keep-alive is withheld</source>
        <translation>Неудачных тактов подряд до остановки сигнала поддержки</translation>
    </message>
    <message>
        <source>Grace period after start, in seconds (from the next start):</source>
        <translation>Льготный период после запуска, в секундах (со следующего запуска):</translation>
    </message>
    <message>
        <source>Grace period after start, in seconds</source>
        <translation>Льготный период после запуска, в секундах</translation>
    </message>
    <message>
        <source>Observe only: every check runs and reports, but the keep-alive is never withheld</source>
        <translation>Только наблюдение: все проверки выполняются и сообщают о себе, но сигнал поддержки отправляется всегда</translation>
    </message>
</context>
<context>
    <name>Logger</name>
    <message>
        <source>application is about to be closed</source>
        <translation>приложение будет закрыто</translation>
    </message>
    <message>
        <source>application started</source>
        <translation>приложение запущено</translation>
    </message>
    <message>
        <source>application closed</source>
        <translation>приложение закрыто</translation>
    </message>
</context>
<context>
    <name>Page1</name>
    <message>
        <source>Type: %1, Version: %2, Channels: %3</source>
        <translation>Тип: %1, версия: %2, каналов: %3</translation>
    </message>
    <message>
        <source>n/a</source>
        <translation>н/д</translation>
    </message>
    <message>
        <source>Select a Process</source>
        <translation>Выбор процесса</translation>
    </message>
    <message>
        <source>disabled</source>
        <translation>отключено</translation>
    </message>
    <message>
        <source>The device answered. %1</source>
        <translation>Устройство ответило. %1</translation>
    </message>
    <message>
        <source>Keep-alive sent, waiting for the device</source>
        <translation>Сигнал отправлен, ожидается ответ устройства</translation>
    </message>
    <message>
        <source>No device</source>
        <translation>Нет устройства</translation>
    </message>
    <message>
        <source>Processes of root are not listed</source>
        <translation>Процессы пользователя root не показываются</translation>
    </message>
    <message>
        <source>Whose process counts:</source>
        <translation>Чей процесс учитывается:</translation>
    </message>
    <message>
        <source>Any user</source>
        <translation>Любого пользователя</translation>
    </message>
    <message>
        <source>Only this program&apos;s user</source>
        <translation>Только пользователя этой программы</translation>
    </message>
    <message>
        <source>Whose process counts</source>
        <translation>Чей процесс учитывается</translation>
    </message>
    <message>
        <source>Any user, only this program&apos;s user, or the name of a user</source>
        <translation>Любого пользователя, только пользователя этой программы или имя пользователя</translation>
    </message>
    <message>
        <source>No check commands of your own</source>
        <translation>Своих команд проверки нет</translation>
    </message>
    <message>
        <source>Remote Reset</source>
        <translation>Удалённый сброс</translation>
    </message>
    <message>
        <source>Remote Power</source>
        <translation>Сброс по питанию</translation>
    </message>
    <message>
        <source>No watchdog answers: nothing was sent.</source>
        <translation>Сторожевой таймер не отвечает: ничего не отправлено.</translation>
    </message>
    <message>
        <source>The watchdog pulses its reset output now: the machine wired to it is reset.</source>
        <translation>Сторожевой таймер сейчас подаст импульс на выход сброса: подключённый к нему компьютер будет сброшен.</translation>
    </message>
    <message>
        <source>The watchdog pulses its power output now: the machine wired to it is switched off and on again.</source>
        <translation>Сторожевой таймер сейчас подаст импульс на выход питания: подключённый к нему компьютер будет выключен и снова включён.</translation>
    </message>
    <message>
        <source>Reset it</source>
        <translation>Сбросить</translation>
    </message>
    <message>
        <source>Power-cycle it</source>
        <translation>Перезапустить по питанию</translation>
    </message>
</context>
<context>
    <name>Page1Form.ui</name>
    <message>
        <source>n/a</source>
        <translation>н/д</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <source>Network Monitoring</source>
        <translation>Контроль сети</translation>
    </message>
    <message>
        <source>disabled</source>
        <translation>отключено</translation>
    </message>
    <message>
        <source>Process Monitoring</source>
        <translation>Контроль процесса</translation>
    </message>
    <message>
        <source>Select from the list of currently running processes</source>
        <translation>Выбрать из списка запущенных процессов</translation>
    </message>
    <message>
        <source>Manual Control</source>
        <translation>Ручное управление</translation>
    </message>
    <message>
        <source>Suspend</source>
        <translation>Пауза</translation>
    </message>
    <message>
        <source>Checked: Timer suspended, device is inactive</source>
        <translation>Включено: таймер приостановлен, устройство неактивно</translation>
    </message>
    <message>
        <source>Unchecked: Timer is running, device is active (the default)</source>
        <translation>Выключено: таймер работает, устройство активно (по умолчанию)</translation>
    </message>
    <message>
        <source>Remote Reset</source>
        <translation>Удалённый сброс</translation>
    </message>
    <message>
        <source>Remote Power</source>
        <translation>Сброс по питанию</translation>
    </message>
    <message>
        <source>Green LED</source>
        <translation>Светодиод</translation>
    </message>
    <message>
        <source>Checked: Green led on the device is enabled</source>
        <translation>Включено: зелёный светодиод на устройстве горит</translation>
    </message>
    <message>
        <source>Unchecked: green led is disabled</source>
        <translation>Выключено: зелёный светодиод погашен</translation>
    </message>
    <message>
        <source>CH1 Open</source>
        <translation>Кан. 1 разомкнут</translation>
    </message>
    <message>
        <source>CH2 Open</source>
        <translation>Кан. 2 разомкнут</translation>
    </message>
    <message>
        <source>Ping Timeout:</source>
        <translation>Тайм-аут ping:</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>мс</translation>
    </message>
    <message>
        <source>Watchdog port</source>
        <translation>Порт сторожевого устройства</translation>
    </message>
    <message>
        <source>Address to ping</source>
        <translation>Адрес для проверки связи</translation>
    </message>
    <message>
        <source>Name of the process to watch</source>
        <translation>Имя отслеживаемого процесса</translation>
    </message>
    <message>
        <source>Running processes</source>
        <translation>Запущенные процессы</translation>
    </message>
    <message>
        <source>any</source>
        <translation>любой</translation>
    </message>
    <message>
        <source>all</source>
        <translation>все</translation>
    </message>
    <message>
        <source>Of several addresses: any one answering is enough, or all must answer</source>
        <translation>Из нескольких адресов: достаточно ответа любого или должны ответить все</translation>
    </message>
    <message>
        <source>Addresses that must answer</source>
        <translation>Какие адреса должны ответить</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Скрыть</translation>
    </message>
    <message>
        <source>Dismiss the notice of the restart</source>
        <translation>Скрыть сообщение о перезапуске</translation>
    </message>
    <message>
        <source>Back to normal</source>
        <translation>Обычный режим</translation>
    </message>
    <message>
        <source>Leave observe-only mode</source>
        <translation>Выйти из режима наблюдения</translation>
    </message>
    <message>
        <source>Failing checks withhold the keep-alive again</source>
        <translation>Неудачные проверки снова останавливают сигнал поддержки</translation>
    </message>
    <message>
        <source>More checks…</source>
        <translation>Другие проверки…</translation>
    </message>
    <message>
        <source>Your own check commands, the failure window, the grace period and observe-only</source>
        <translation>Свои команды проверки, число неудач подряд, льготный период и режим наблюдения</translation>
    </message>
    <message>
        <source>More checks</source>
        <translation>Другие проверки</translation>
    </message>
    <message>
        <source>Device status: %1</source>
        <translation>Состояние устройства: %1</translation>
    </message>
</context>
<context>
    <name>Page2</name>
    <message>
        <source>Write</source>
        <translation>Записать</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Ошибка</translation>
    </message>
</context>
<context>
    <name>Page2Form.ui</name>
    <message>
        <source>T1,m</source>
        <translation>T1, мин</translation>
    </message>
    <message>
        <source>Time before reboot</source>
        <translation>Время до перезагрузки</translation>
    </message>
    <message>
        <source>T2,ms</source>
        <translation>T2, мс</translation>
    </message>
    <message>
        <source>The duration of the &apos;Reset&apos; signal pulse</source>
        <translation>Длительность импульса сигнала «Сброс»</translation>
    </message>
    <message>
        <source>T3,s</source>
        <translation>T3, с</translation>
    </message>
    <message>
        <source>The duration of the &apos;Power&apos; signal pulse (Off)</source>
        <translation>Длительность импульса сигнала «Питание» (выключение)</translation>
    </message>
    <message>
        <source>T4,s</source>
        <translation>T4, с</translation>
    </message>
    <message>
        <source>Timeout between &apos;Power&apos; pulses</source>
        <translation>Пауза между импульсами «Питание»</translation>
    </message>
    <message>
        <source>T5,ms</source>
        <translation>T5, мс</translation>
    </message>
    <message>
        <source>The duration of the &apos;Power&apos; signal pulse (On)</source>
        <translation>Длительность импульса сигнала «Питание» (включение)</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Дополнительные</translation>
    </message>
    <message>
        <source>CH1</source>
        <translation>Канал 1</translation>
    </message>
    <message>
        <source>OFF</source>
        <translation>ОТКЛ.</translation>
    </message>
    <message>
        <source>RESET</source>
        <translation>СБРОС</translation>
    </message>
    <message>
        <source>POWER</source>
        <translation>ПИТАНИЕ</translation>
    </message>
    <message>
        <source>OUT OPENED</source>
        <translation>ВЫХОД РАЗОМКНУТ</translation>
    </message>
    <message>
        <source>OUT CLOSED</source>
        <translation>ВЫХОД ЗАМКНУТ</translation>
    </message>
    <message>
        <source>CH2</source>
        <translation>Канал 2</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Прочитать</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Записать</translation>
    </message>
    <message>
        <source>Extended</source>
        <translation>Расширенные</translation>
    </message>
    <message>
        <source>Reset Limit</source>
        <translation>Лимит сбросов</translation>
    </message>
    <message>
        <source>IN Channel</source>
        <translation>Канал IN</translation>
    </message>
    <message>
        <source>INPUT</source>
        <translation>ВХОД</translation>
    </message>
    <message>
        <source>OUTPUT</source>
        <translation>ВЫХОД</translation>
    </message>
    <message>
        <source>TEMP</source>
        <translation>ТЕМП.</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Порог</translation>
    </message>
    <message>
        <source>Threshold</source>
        <translation>температуры</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>pro_eng_diag.png</source>
        <translation>pro_eng_diag_ru.png</translation>
    </message>
</context>
<context>
    <name>Page3</name>
    <message>
        <source>Check for updates</source>
        <translation>Проверить обновления</translation>
    </message>
    <message>
        <source>An update to &lt;b&gt;version %1&lt;/b&gt; is available</source>
        <translation>Доступно обновление до &lt;b&gt;версии %1&lt;/b&gt;</translation>
    </message>
    <message>
        <source>No updates available</source>
        <translation>Обновлений нет</translation>
    </message>
    <message>
        <source>This copy does not update itself: your package manager or the download link brings the new version.</source>
        <translation>Эта копия не обновляет себя сама: новую версию установит менеджер пакетов или можно загрузить её по ссылке.</translation>
    </message>
    <message>
        <source>Update to %1?</source>
        <translation>Обновить до версии %1?</translation>
    </message>
    <message>
        <source>Application will restart itself once updated</source>
        <translation>После обновления приложение перезапустится</translation>
    </message>
    <message>
        <source>Log file not found!</source>
        <translation>Файл журнала не найден!</translation>
    </message>
    <message>
        <source>Setup Logging</source>
        <translation>Настройка журнала</translation>
    </message>
    <message>
        <source>Maximum Size (Mb):</source>
        <translation>Макс. размер (МБ):</translation>
    </message>
    <message>
        <source>Old files:</source>
        <translation>Хранить старых файлов:</translation>
    </message>
    <message>
        <source>Network state</source>
        <translation>Состояние сети</translation>
    </message>
    <message>
        <source>Process state</source>
        <translation>Состояние процесса</translation>
    </message>
    <message>
        <source>Restart the app to change rendering method</source>
        <translation>Перезапустите приложение, чтобы сменить способ отрисовки</translation>
    </message>
    <message>
        <source>Restart the app to change language</source>
        <translation>Перезапустите приложение, чтобы сменить язык</translation>
    </message>
    <message>
        <source>Configure</source>
        <translation>Настроить</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>The update feed could not be reached: whether a newer version exists is unknown.</source>
        <translation>Не удалось получить сведения об обновлениях: есть ли новая версия, неизвестно.</translation>
    </message>
    <message>
        <source>&lt;br&gt;&lt;h3&gt;USB Varnacle v%1 (%2)&lt;/h3&gt;&lt;br&gt;&lt;br&gt;Halberk&lt;br&gt;support@varnac3.example&lt;br&gt;2026</source>
        <translation>&lt;br&gt;&lt;h3&gt;USB Varnacle, версия %1 (%2)&lt;/h3&gt;&lt;br&gt;&lt;br&gt;Halberk&lt;br&gt;support@varnac3.example&lt;br&gt;2026</translation>
    </message>
</context>
<context>
    <name>Page3Form.ui</name>
    <message>
        <source>Autostart</source>
        <translation>Автозапуск</translation>
    </message>
    <message>
        <source>Checked: start the application automatically on boot</source>
        <translation>Включено: запускать приложение автоматически при входе в систему</translation>
    </message>
    <message>
        <source>Hide on Startup</source>
        <translation>Скрывать при запуске</translation>
    </message>
    <message>
        <source>Checked: start the application minimized to system tray</source>
        <translation>Включено: запускать приложение свёрнутым в область уведомлений</translation>
    </message>
    <message>
        <source>Software Rendering</source>
        <translation>Программная отрисовка</translation>
    </message>
    <message>
        <source>Checked: use software rendering (less resource-demanding, ugly interface)</source>
        <translation>Включено: программная отрисовка (меньше нагружает систему, но интерфейс выглядит хуже)</translation>
    </message>
    <message>
        <source>Unchecked: use OpenGL based rendering (resource-demanding)</source>
        <translation>Выключено: отрисовка через OpenGL (требует больше ресурсов)</translation>
    </message>
    <message>
        <source>Compability Mode</source>
        <translation>Режим совместимости</translation>
    </message>
    <message>
        <source>Enable in order to communicate with older Watchdog Fell (v2.2 and earlier)</source>
        <translation>Включите для работы со старыми устройствами Watchdog Fell (v2.2 и ранее)</translation>
    </message>
    <message>
        <source>Disable for all newer devices</source>
        <translation>Для всех более новых устройств выключите</translation>
    </message>
    <message>
        <source>Logging</source>
        <translation>Ведение журнала</translation>
    </message>
    <message>
        <source>Enable/Disable logging</source>
        <translation>Включить или выключить ведение журнала</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>Русский</translation>
    </message>
</context>
<context>
    <name>QJournal</name>
    <message>
        <source>The journal %1 cannot be written: %2</source>
        <translation>Не удаётся записать журнал %1: %2</translation>
    </message>
    <message>
        <source>No journal file is set</source>
        <translation>Файл журнала не задан</translation>
    </message>
    <message>
        <source>The journal&apos;s folder %1 cannot be created</source>
        <translation>Не удаётся создать папку журнала %1</translation>
    </message>
    <message>
        <source>The full journal %1 cannot be moved aside to start a new one</source>
        <translation>Заполненный журнал %1 не удаётся переименовать, чтобы начать новый</translation>
    </message>
</context>
<context>
    <name>QlChannelSerial</name>
    <message>
        <source>The watchdog port %1 is held by another copy of this program (user %2, pid %3); this copy sends nothing to it.</source>
        <translation>Порт сторожевого устройства %1 занят другой копией программы (пользователь %2, pid %3); эта копия ничего ему не отправляет.</translation>
    </message>
    <message>
        <source>The watchdog port %1 is held by another copy of this program; this copy sends nothing to it.</source>
        <translation>Порт сторожевого устройства %1 занят другой копией программы; эта копия ничего ему не отправляет.</translation>
    </message>
    <message>
        <source>The watchdog port %1 has vanished.</source>
        <translation>Порт сторожевого устройства %1 исчез.</translation>
    </message>
    <message>
        <source>No permission to open the watchdog port %1. Install the udev rule 70-varnac3.rules, or add the user %2 to the group dialout and log in again.</source>
        <translation>Нет прав на открытие порта сторожевого устройства %1. Установите правило udev 70-varnac3.rules или добавьте пользователя %2 в группу dialout и войдите в систему заново.</translation>
    </message>
    <message>
        <source>The watchdog port %1 is busy or held by another program.</source>
        <translation>Порт сторожевого устройства %1 занят или удерживается другой программой.</translation>
    </message>
    <message>
        <source>The watchdog port %1 is busy: %2 has it open.</source>
        <translation>Порт сторожевого устройства %1 занят: его держит открытым %2.</translation>
    </message>
    <message>
        <source>The watchdog port %1 cannot be opened: %2</source>
        <translation>Не удаётся открыть порт сторожевого устройства %1: %2</translation>
    </message>
    <message>
        <source>The watchdog port %1 cannot be claimed (%2); this copy feeds it without a claim.</source>
        <translation>Порт сторожевого устройства %1 не удаётся захватить (%2); эта копия обслуживает устройство без захвата.</translation>
    </message>
    <message>
        <source>The watchdog port %1 is not a serial port.</source>
        <translation>Порт сторожевого устройства %1 не является последовательным портом.</translation>
    </message>
</context>
<context>
    <name>ServiceReport</name>
    <message>
        <source>Keep-alive withheld: %1 does not answer ping</source>
        <translation>Сигнал поддержки не отправлен: %1 не отвечает на ping</translation>
    </message>
    <message>
        <source>Keep-alive withheld: process %1 is not running normally</source>
        <translation>Сигнал поддержки не отправлен: процесс %1 работает ненормально</translation>
    </message>
    <message>
        <source>Feeding %1 (firmware %2) on %3</source>
        <translation>Обслуживается %1 (прошивка %2) на %3</translation>
    </message>
    <message>
        <source>Feeding the watchdog on %1</source>
        <translation>Обслуживается сторожевой таймер на %1</translation>
    </message>
    <message>
        <source>No watchdog found</source>
        <translation>Сторожевой таймер не найден</translation>
    </message>
    <message>
        <source>No watchdog found at %1</source>
        <translation>Сторожевой таймер не найден на %1</translation>
    </message>
    <message>
        <source>Keep-alive would be withheld: %1 does not answer ping</source>
        <translation>Сигнал поддержки не был бы отправлен: %1 не отвечает на ping</translation>
    </message>
    <message>
        <source>Keep-alive would be withheld: process %1 is not running normally</source>
        <translation>Сигнал поддержки не был бы отправлен: процесс %1 работает ненормально</translation>
    </message>
    <message>
        <source>Keep-alive withheld: check command %1 failed</source>
        <translation>Сигнал поддержки не отправлен: команда проверки %1 не прошла</translation>
    </message>
    <message>
        <source>Keep-alive would be withheld: check command %1 failed</source>
        <translation>Сигнал поддержки не был бы отправлен: команда проверки %1 не прошла</translation>
    </message>
    <message>
        <source>Cannot write the metrics file %1</source>
        <translation>Не удаётся записать файл метрик %1</translation>
    </message>
</context>
<context>
    <name>SystemProcessList</name>
    <message>
        <source>Stopped / Dead</source>
        <translation>Остановлен / завершён</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Работает</translation>
    </message>
    <message>
        <source>Processes:</source>
        <translation>Процессов:</translation>
    </message>
    <message>
        <source>inv</source>
        <translation>н/д</translation>
    </message>
    <message>
        <source>Memory:</source>
        <translation>Память:</translation>
    </message>
    <message>
        <source>Running processes</source>
        <translation>Запущенные процессы</translation>
    </message>
</context>
<context>
    <name>TextFieldMenu</name>
    <message>
        <source>C&amp;ut</source>
        <translation>Вы&amp;резать</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Копировать</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>Вст&amp;авить</translation>
    </message>
    <message>
        <source>Select &amp;all</source>
        <translation>Выделить &amp;всё</translation>
    </message>
</context>
<context>
    <name>Updater</name>
    <message>
        <source>Download link:</source>
        <translation>Ссылка для загрузки:</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>USB Varnacle v%1</source>
        <translation>USB Varnacle, версия %1</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Reset requested</source>
        <translation>Запрошен сброс</translation>
    </message>
    <message>
        <source>Hard reset requested</source>
        <translation>Запрошен сброс по питанию</translation>
    </message>
    <message>
        <source>Remote reset reqested</source>
        <translation>Запрошен удалённый сброс</translation>
    </message>
    <message>
        <source>Remote hard reset requested</source>
        <translation>Запрошен удалённый сброс по питанию</translation>
    </message>
    <message>
        <source>Requested channel 1 close</source>
        <translation>Запрошено замыкание канала 1</translation>
    </message>
    <message>
        <source>Requested channel 2 close</source>
        <translation>Запрошено замыкание канала 2</translation>
    </message>
    <message>
        <source>Requested channel 1 open</source>
        <translation>Запрошено размыкание канала 1</translation>
    </message>
    <message>
        <source>Requested channel 2 open</source>
        <translation>Запрошено размыкание канала 2</translation>
    </message>
    <message>
        <source>n/a</source>
        <translation>н/д</translation>
    </message>
    <message>
        <source>IN</source>
        <translation>Вход</translation>
    </message>
    <message>
        <source>OUT</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>TEMP</source>
        <translation>Темп.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Записано</translation>
    </message>
    <message>
        <source>Watchdog Tarn2 v%1 connected</source>
        <translation>Подключён сторожевой таймер Tarn2 v%1</translation>
    </message>
    <message>
        <source>Watchdog Fell2 v%1 connected</source>
        <translation>Подключён сторожевой таймер Fell2 v%1</translation>
    </message>
    <message>
        <source>CH1 Closed</source>
        <translation>Кан. 1 замкнут</translation>
    </message>
    <message>
        <source>CH2 Closed</source>
        <translation>Кан. 2 замкнут</translation>
    </message>
    <message>
        <source>CH1 Open</source>
        <translation>Кан. 1 разомкнут</translation>
    </message>
    <message>
        <source>CH2 Open</source>
        <translation>Кан. 2 разомкнут</translation>
    </message>
    <message>
        <source>Network access to %1 restored</source>
        <translation>Сетевой адрес %1 снова доступен</translation>
    </message>
    <message>
        <source>Network address %1 is unreachable</source>
        <translation>Сетевой адрес %1 недоступен</translation>
    </message>
    <message>
        <source>Process %1 is running normally</source>
        <translation>Процесс %1 работает нормально</translation>
    </message>
    <message>
        <source>Process %1 died or is hanging</source>
        <translation>Процесс %1 завершился или завис</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Скрыть</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Показать</translation>
    </message>
    <message>
        <source>Test Reset</source>
        <translation>Тестовый сброс</translation>
    </message>
    <message>
        <source>Test Power</source>
        <translation>Тестовый сброс по питанию</translation>
    </message>
    <message>
        <source>Export Settings</source>
        <translation>Экспорт настроек…</translation>
    </message>
    <message>
        <source>Import Settings</source>
        <translation>Импорт настроек…</translation>
    </message>
    <message>
        <source>View log</source>
        <translation>Открыть журнал</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>Обновление прошивки</translation>
    </message>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Settings import failed</source>
        <translation>Не удалось импортировать настройки</translation>
    </message>
    <message>
        <source>Settings Import</source>
        <translation>Импорт настроек</translation>
    </message>
    <message>
        <source>Settings Export</source>
        <translation>Экспорт настроек</translation>
    </message>
    <message>
        <source>Settings export failed</source>
        <translation>Не удалось экспортировать настройки</translation>
    </message>
    <message>
        <source>%1 cannot be written.</source>
        <translation>Файл %1 не удаётся записать.</translation>
    </message>
    <message>
        <source>Main</source>
        <translation>Основное</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Приложение</translation>
    </message>
    <message>
        <source>Watchdog port %1 can be used again</source>
        <translation>Порт сторожевого устройства %1 снова доступен</translation>
    </message>
    <message>
        <source>USB Varnacle: %1</source>
        <translation>USB Varnacle: %1</translation>
    </message>
    <message>
        <source>The watchdog is already fed by a copy of varnac3 without a window (started with --headless, for example by the service varnac3.service). To use the window, stop that copy first: systemctl --user stop varnac3, or end the process varnac3 --headless. Then start varnac3 again.</source>
        <translation>Сторожевой таймер уже обслуживает копия varnac3 без окна (запущенная с --headless, например службой varnac3.service). Чтобы пользоваться окном, сначала остановите эту копию: systemctl --user stop varnac3 или завершите процесс varnac3 --headless. Затем запустите varnac3 снова.</translation>
    </message>
    <message>
        <source>No display can be opened (%1): running without a window</source>
        <translation>Не удаётся открыть дисплей (%1): работа без окна</translation>
    </message>
    <message>
        <source>The window cannot be loaded; the watchdog is fed without it</source>
        <translation>Окно не удаётся загрузить; сторожевой таймер обслуживается без него</translation>
    </message>
    <message>
        <source>The grace period after start is over: the checks decide the keep-alive again</source>
        <translation>Льготный период после запуска окончен: сигнал поддержки снова зависит от проверок</translation>
    </message>
    <message>
        <source>Observe-only: every check runs, but the keep-alive is never withheld</source>
        <translation>Только наблюдение: все проверки выполняются, но сигнал поддержки отправляется всегда</translation>
    </message>
    <message>
        <source>Grace period after start until %1: the keep-alive is sent whatever the checks say</source>
        <translation>Льготный период после запуска до %1: сигнал поддержки отправляется независимо от проверок</translation>
    </message>
    <message>
        <source>Observe-only is off: failing checks withhold the keep-alive again</source>
        <translation>Режим наблюдения выключен: неудачные проверки снова останавливают сигнал поддержки</translation>
    </message>
    <message>
        <source>The keep-alive would be withheld: %1</source>
        <translation>Сигнал поддержки не был бы отправлен: %1</translation>
    </message>
    <message>
        <source>Not an address to ping, left out: %1</source>
        <translation>Не является адресом для ping, пропущено: %1</translation>
    </message>
    <message>
        <source>%1 does not answer ping</source>
        <translation>%1 не отвечает на ping</translation>
    </message>
    <message>
        <source>process %1 is not running normally</source>
        <translation>процесс %1 работает ненормально</translation>
    </message>
    <message>
        <source>The machine was restarted after the keep-alive had been withheld since %1: %2</source>
        <translation>Компьютер был перезапущен после того, как сигнал поддержки не отправлялся с %1: %2</translation>
    </message>
    <message>
        <source>The command is still running</source>
        <translation>Команда ещё выполняется</translation>
    </message>
    <message>
        <source>The command is empty</source>
        <translation>Команда пуста</translation>
    </message>
    <message>
        <source>The command contains a NUL character</source>
        <translation>Команда содержит символ NUL</translation>
    </message>
    <message>
        <source>The environment variable %1 cannot be passed to the command</source>
        <translation>Переменную окружения %1 нельзя передать команде</translation>
    </message>
    <message>
        <source>The command could not be started: %1</source>
        <translation>Команду не удалось запустить: %1</translation>
    </message>
    <message>
        <source>timed out after %1 s</source>
        <translation>тайм-аут после %1 с</translation>
    </message>
    <message>
        <source>ended by signal %1</source>
        <translation>завершена сигналом %1</translation>
    </message>
    <message>
        <source>the exit status was lost</source>
        <translation>код завершения потерян</translation>
    </message>
    <message>
        <source>exit code %1</source>
        <translation>код завершения %1</translation>
    </message>
    <message>
        <source>still running after %1 s</source>
        <translation>ещё выполняется после %1 с</translation>
    </message>
    <message>
        <source>check command %1 failed (%2)</source>
        <translation>команда проверки %1 не прошла (%2)</translation>
    </message>
    <message>
        <source>Why the keep-alive is withheld could not be kept for after a reset: %1</source>
        <translation>Причину остановки сигнала поддержки не удалось сохранить на случай сброса: %1</translation>
    </message>
    <message>
        <source>Keep-alive withheld</source>
        <translation>Сигнал поддержки остановлен</translation>
    </message>
    <message>
        <source>%1. The watchdog will reset the machine in about %2 min.</source>
        <translation>%1. Сторожевой таймер перезапустит компьютер примерно через %2 мин.</translation>
    </message>
    <message>
        <source>%1. The watchdog will reset the machine when its time T1 runs out.</source>
        <translation>%1. Сторожевой таймер перезапустит компьютер, когда истечёт его время T1.</translation>
    </message>
    <message>
        <source>The hook command failed (%1)</source>
        <translation>Команда-обработчик не выполнена (%1)</translation>
    </message>
    <message>
        <source>The hook command failed (%1): %2</source>
        <translation>Команда-обработчик не выполнена (%1): %2</translation>
    </message>
    <message>
        <source>The record of a withheld keep-alive is refused: %1</source>
        <translation>Запись об остановке сигнала поддержки отклонена: %1</translation>
    </message>
    <message>
        <source>Reset-loop guard: %1 restarts after a withheld keep-alive within %2 h. Observe-only until you return to normal</source>
        <translation>Защита от цикла сбросов: %1 перезапусков после остановки сигнала поддержки за %2 ч. Режим наблюдения, пока вы не вернёте обычный режим</translation>
    </message>
    <message>
        <source>Reset-loop guard</source>
        <translation>Защита от цикла сбросов</translation>
    </message>
    <message>
        <source>Check command %1 is refused: %2</source>
        <translation>Команда проверки %1 отклонена: %2</translation>
    </message>
    <message>
        <source>Check command %1 passes again</source>
        <translation>Команда проверки %1 снова проходит</translation>
    </message>
    <message>
        <source>Check command %1 failed (%2)</source>
        <translation>Команда проверки %1 не прошла (%2)</translation>
    </message>
    <message>
        <source>Check command %1 failed (%2): %3</source>
        <translation>Команда проверки %1 не прошла (%2): %3</translation>
    </message>
    <message>
        <source>Check commands: %1, none failing</source>
        <translation>Команд проверки: %1, неудачных нет</translation>
    </message>
    <message>
        <source>Check commands: %1, failing: %2</source>
        <translation>Команд проверки: %1, не проходят: %2</translation>
    </message>
    <message>
        <source>--json goes only with --status</source>
        <translation>--json используется только вместе с --status</translation>
    </message>
    <message>
        <source>Watchdog: none found</source>
        <translation>Сторожевой таймер: не найден</translation>
    </message>
    <message>
        <source>Watchdog: none answers on %1 (%2)</source>
        <translation>Сторожевой таймер: на %1 никто не отвечает (%2)</translation>
    </message>
    <message>
        <source>Watchdog: none answers on %1</source>
        <translation>Сторожевой таймер: на %1 никто не отвечает</translation>
    </message>
    <message>
        <source>Watchdog: on %1, not identified yet</source>
        <translation>Сторожевой таймер: на %1, ещё не опознан</translation>
    </message>
    <message>
        <source>Watchdog: %1 v%2 on %3</source>
        <translation>Сторожевой таймер: %1 v%2 на %3</translation>
    </message>
    <message>
        <source>Last acknowledged keep-alive: none yet</source>
        <translation>Последний подтверждённый сигнал поддержки: пока нет</translation>
    </message>
    <message>
        <source>Last acknowledged keep-alive: %1</source>
        <translation>Последний подтверждённый сигнал поддержки: %1</translation>
    </message>
    <message>
        <source>Keep-alive: no watchdog to send it to</source>
        <translation>Сигнал поддержки: некуда отправлять, сторожевой таймер не найден</translation>
    </message>
    <message>
        <source>Keep-alive: withheld: %1</source>
        <translation>Сигнал поддержки: не отправляется: %1</translation>
    </message>
    <message>
        <source>Keep-alive: sent</source>
        <translation>Сигнал поддержки: отправляется</translation>
    </message>
    <message>
        <source>Checks: none switched on</source>
        <translation>Проверки: ни одна не включена</translation>
    </message>
    <message>
        <source>Check %1: passes</source>
        <translation>Проверка %1: пройдена</translation>
    </message>
    <message>
        <source>Check %1: fails</source>
        <translation>Проверка %1: не пройдена</translation>
    </message>
    <message>
        <source>Mode: observe-only</source>
        <translation>Режим: только наблюдение</translation>
    </message>
    <message>
        <source>Mode: grace period after start</source>
        <translation>Режим: льготный период после запуска</translation>
    </message>
    <message>
        <source>Mode: normal</source>
        <translation>Режим: обычный</translation>
    </message>
    <message>
        <source>Mode: %1</source>
        <translation>Режим: %1</translation>
    </message>
    <message>
        <source>No running copy of varnac3 of this user answers (%1)</source>
        <translation>Не отвечает ни одна запущенная копия varnac3 этого пользователя (%1)</translation>
    </message>
    <message>
        <source>The running copy answered something that is no status (%1): %2</source>
        <translation>Запущенная копия ответила не состоянием (%1): %2</translation>
    </message>
    <message>
        <source>Mode: observe-only, held by the reset-loop guard</source>
        <translation>Режим: только наблюдение, удерживается защитой от цикла сбросов</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>USB Varnacle</source>
        <translation>USB Varnacle</translation>
    </message>
    <message>
        <source>The window is closed; the service varnac3 keeps feeding the watchdog</source>
        <translation>Окно закрыто; служба varnac3 продолжает обслуживать сторожевой таймер</translation>
    </message>
    <message>
        <source>Quit USB Varnacle</source>
        <translation>Выход из USB Varnacle</translation>
    </message>
    <message>
        <source>Nothing feeds the watchdog once the program has ended.</source>
        <translation>После выхода из программы сторожевой таймер никто не обслуживает.</translation>
    </message>
    <message>
        <source>Left running, the watchdog resets the machine in about %1 min.</source>
        <translation>Если оставить таймер работать, он перезапустит компьютер примерно через %1 мин.</translation>
    </message>
    <message>
        <source>Left running, the watchdog resets the machine when its time T1 runs out.</source>
        <translation>Если оставить таймер работать, он перезапустит компьютер, когда истечёт его время T1.</translation>
    </message>
    <message>
        <source>Suspend the watchdog and quit</source>
        <translation>Приостановить таймер и выйти</translation>
    </message>
    <message>
        <source>Quit, leave it running</source>
        <translation>Выйти, оставив таймер работать</translation>
    </message>
    <message>
        <source>No watchdog answers: nothing was sent.</source>
        <translation>Сторожевой таймер не отвечает: ничего не отправлено.</translation>
    </message>
    <message>
        <source>Reset the machine</source>
        <translation>Перезапустить компьютер</translation>
    </message>
    <message>
        <source>The watchdog resets this machine now. Unsaved work is lost.</source>
        <translation>Сторожевой таймер сейчас перезапустит этот компьютер. Несохранённые данные будут потеряны.</translation>
    </message>
    <message>
        <source>Power-cycle the machine</source>
        <translation>Перезапустить по питанию</translation>
    </message>
    <message>
        <source>The watchdog switches this machine off and on again now. Unsaved work is lost.</source>
        <translation>Сторожевой таймер сейчас выключит и снова включит этот компьютер. Несохранённые данные будут потеряны.</translation>
    </message>
    <message>
        <source>Enter firmware update mode</source>
        <translation>Перейти в режим обновления прошивки</translation>
    </message>
    <message>
        <source>The watchdog leaves its normal work and waits for new firmware. Until it is updated or plugged in again it neither watches nor resets this machine.</source>
        <translation>Сторожевой таймер прекратит обычную работу и будет ждать новую прошивку. Пока его не обновят или не подключат заново, он не следит за компьютером и не перезапускает его.</translation>
    </message>
    <message>
        <source>The program keeps running in the system tray and feeding the watchdog.</source>
        <translation>Программа продолжает работать в системном лотке и обслуживать сторожевой таймер.</translation>
    </message>
    <message>
        <source>Settings have been imported and are in use</source>
        <translation>Настройки импортированы и применены</translation>
    </message>
    <message>
        <source>Another copy of varnac3 of this user serves the session bus; this one ends</source>
        <translation>Другая копия varnac3 этого пользователя уже работает на сеансовой шине; эта копия завершается</translation>
    </message>
    <message>
        <source>No session bus (%1): the watchdog is fed, but no window can attach to this copy</source>
        <translation>Нет сеансовой шины (%1): сторожевой таймер обслуживается, но окно не может подключиться к этой копии</translation>
    </message>
    <message>
        <source>Stopped by a signal</source>
        <translation>Остановлено сигналом</translation>
    </message>
    <message>
        <source>Stopped by the user</source>
        <translation>Остановлено пользователем</translation>
    </message>
    <message>
        <source>%1: no watchdog answers, nothing was sent to it</source>
        <translation>%1: сторожевой таймер не отвечает, ему ничего не отправлено</translation>
    </message>
    <message>
        <source>%1: the watchdog&apos;s timer is left running, nothing was sent; it resets the machine when its time T1 runs out</source>
        <translation>%1: таймер сторожевого устройства оставлен работать, ничего не отправлено; он перезапустит компьютер, когда истечёт его время T1</translation>
    </message>
    <message>
        <source>%1: the watchdog&apos;s timer is suspended (~P1 sent)</source>
        <translation>%1: таймер сторожевого устройства приостановлен (отправлено ~P1)</translation>
    </message>
    <message>
        <source>%1: ~P1 was sent to suspend the watchdog&apos;s timer, without an answer</source>
        <translation>%1: для приостановки таймера отправлено ~P1, ответа нет</translation>
    </message>
    <message>
        <source>--observe takes on or off</source>
        <translation>--observe принимает значение on или off</translation>
    </message>
    <message>
        <source>The running copy refused: %1</source>
        <translation>Запущенная копия отказала: %1</translation>
    </message>
    <message>
        <source>Observe-only is on: every check runs, but the keep-alive is never withheld</source>
        <translation>Режим наблюдения включён: все проверки выполняются, но сигнал поддержки отправляется всегда</translation>
    </message>
    <message>
        <source>The notice of the restart is dismissed</source>
        <translation>Сообщение о перезапуске скрыто</translation>
    </message>
    <message>
        <source>The running copy has read its settings file again</source>
        <translation>Запущенная копия заново прочитала файл настроек</translation>
    </message>
    <message>
        <source>The program that feeds the watchdog does not answer</source>
        <translation>Программа, обслуживающая сторожевой таймер, не отвечает</translation>
    </message>
    <message>
        <source>The settings were read again from %1</source>
        <translation>Настройки заново прочитаны из %1</translation>
    </message>
    <message>
        <source>No watchdog found. Plug it in. If it is plugged in: install the udev rule 70-varnac3.rules, or add your user to the group dialout and log in again. A watchdog behind another USB adapter: name its port in VARNAC3_EXTRA_PORTS.</source>
        <translation>Сторожевой таймер не найден. Подключите его. Если он подключён: установите правило udev 70-varnac3.rules или добавьте своего пользователя в группу dialout и войдите заново. Таймер за другим USB-адаптером: укажите его порт в VARNAC3_EXTRA_PORTS.</translation>
    </message>
    <message>
        <source>Suspended: the watchdog&apos;s timer stands still, nothing resets the machine</source>
        <translation>Пауза: таймер сторожевого устройства стоит, компьютер не будет перезапущен</translation>
    </message>
    <message>
        <source>Watchdog found, waiting for its first answer</source>
        <translation>Сторожевой таймер найден, ожидается его первый ответ</translation>
    </message>
    <message>
        <source>Keep-alive withheld: %1. The watchdog resets the machine in about %2 min</source>
        <translation>Сигнал поддержки не отправляется: %1. Сторожевой таймер перезапустит компьютер примерно через %2 мин</translation>
    </message>
    <message>
        <source>Keep-alive withheld: %1. The watchdog resets the machine when its time T1 runs out</source>
        <translation>Сигнал поддержки не отправляется: %1. Сторожевой таймер перезапустит компьютер, когда истечёт его время T1</translation>
    </message>
    <message>
        <source>Fed: last acknowledged %1</source>
        <translation>Обслуживается: последнее подтверждение в %1</translation>
    </message>
    <message>
        <source>%1 answers ping</source>
        <translation>%1 отвечает на ping</translation>
    </message>
    <message>
        <source>process %1 runs</source>
        <translation>процесс %1 работает</translation>
    </message>
    <message>
        <source>check command %1 passes</source>
        <translation>команда проверки %1 проходит</translation>
    </message>
    <message>
        <source>check command %1 fails</source>
        <translation>команда проверки %1 не проходит</translation>
    </message>
    <message>
        <source>The process check is on, but no process is named: nothing is watched</source>
        <translation>Контроль процесса включён, но процесс не указан: ничего не отслеживается</translation>
    </message>
    <message>
        <source>--lang takes en or ru</source>
        <translation>--lang принимает en или ru</translation>
    </message>
    <message>
        <source>disabled</source>
        <translation>отключено</translation>
    </message>
    <message>
        <source>No connected watchdogs detected</source>
        <translation>Подключённые сторожевые таймеры не обнаружены</translation>
    </message>
    <message>
        <source>logging is off</source>
        <translation>ведение журнала выключено</translation>
    </message>
    <message>
        <source>no journal file yet</source>
        <translation>файла журнала ещё нет</translation>
    </message>
    <message>
        <source>View log (%1)</source>
        <translation>Открыть журнал (%1)</translation>
    </message>
    <message>
        <source>Fed: the watchdog acknowledges the keep-alive</source>
        <translation>Сигнал поддержки идёт: сторожевой таймер подтверждает его</translation>
    </message>
    <message>
        <source>Keep-alive withheld: %1</source>
        <translation>Сигнал поддержки не отправляется: %1</translation>
    </message>
    <message>
        <source>No watchdog found</source>
        <translation>Сторожевой таймер не найден</translation>
    </message>
    <message>
        <source>Keep-alive resumed</source>
        <translation>Сигнал поддержки возобновлён</translation>
    </message>
    <message>
        <source>The checks pass again and the watchdog is fed.</source>
        <translation>Проверки снова проходят, сигнал поддержки отправляется.</translation>
    </message>
    <message>
        <source>Check %1: passes (pid %2, user %3)</source>
        <translation>Проверка %1: пройдена (pid %2, пользователь %3)</translation>
    </message>
    <message>
        <source>process %1 runs (pid %2, user %3)</source>
        <translation>процесс %1 работает (pid %2, пользователь %3)</translation>
    </message>
    <message>
        <source>Process %1 runs (pid %2, user %3)</source>
        <translation>Процесс %1 работает (pid %2, пользователь %3)</translation>
    </message>
</context>
</TS>
