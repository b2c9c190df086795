// Ids of the child-painting test's dialogs and controls.
#define IDD_GROUP 100
#define IDD_TABS 101
#define IDD_CLEAR 102
#define IDC_BOX 1000
#define IDC_CHECK1 1001
#define IDC_CHECK2 1002
#define IDC_RADIO1 1003
#define IDC_RADIO2 1004
#define IDC_TABS 1010
#define IDC_NAME 1011
#define IDC_FIELD 1012
#define IDC_OPTION 1013
#define IDC_LABEL 1020
#define IDC_CLEARCHECK 1021
#define IDC_OVERLAY 1022
#define IDC_UNDER 1023
