// Ids of the resource test's script.
#define IDS_HELLO 101
#define IDS_EMPTY 102
#define IDS_LONG 103
#define IDS_QUOTE 104
#define IDB_STRIP 200
#define IDI_MAIN 300
#define IDC_POINT 301
#define IDD_ABOUT 400
#define IDC_LIST 1001
#define IDR_MENU 500
#define ID_OPEN 40001
#define ID_EXIT 40002
