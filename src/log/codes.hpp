/*
 * Holds the error codes as compile-time strings of the form "area/reason", plus one array that
 * lists them. report_error splits a code at its first slash: the area names the log target and the
 * reason leads the log text, so "download/write-failed" is logged under "quillbox::download" as
 * "write-failed: ...". The whole code goes on unchanged in the Error and as the type of the
 * telemetry event, so a changed spelling reaches whatever compares or groups by it.
 */
#pragma once
#include <array>
#include <string_view>

// Every error code the program uses, in one place. Errors end the operation that raised
// them; the two warnings are only recorded as messages of a document.
namespace quillbox::log::codes {

// The part before the slash must be spelled alike within a group, since it alone picks the log
// target; a slip there would give the record a target of its own.
inline constexpr std::string_view abaninja_login_failed = "abaninja/login-failed";
inline constexpr std::string_view abaninja_login_invalid = "abaninja/login-invalid";
inline constexpr std::string_view abaninja_otp_invalid = "abaninja/otp-invalid";
inline constexpr std::string_view abaninja_login_required = "abaninja/login-required";
inline constexpr std::string_view abaninja_get_tenants_failed = "abaninja/get-tenants-failed";
inline constexpr std::string_view abaninja_get_receipts_failed = "abaninja/get-receipts-failed";
inline constexpr std::string_view abaninja_get_invoices_failed = "abaninja/get-invoices-failed";
inline constexpr std::string_view abaninja_get_credit_notes_failed = "abaninja/get-credit-notes-failed";
inline constexpr std::string_view abaninja_get_supplier_credit_notes_failed =
    "abaninja/get-supplier-credit-notes-failed";
inline constexpr std::string_view abaninja_get_journal_failed = "abaninja/get-journal-failed";
inline constexpr std::string_view abaninja_receipt_url_failed = "abaninja/receipt-url-failed";
inline constexpr std::string_view abaninja_invoice_url_failed = "abaninja/invoice-url-failed";
inline constexpr std::string_view abaninja_credit_note_url_failed = "abaninja/credit-note-url-failed";
inline constexpr std::string_view abaninja_supplier_credit_note_url_failed = "abaninja/supplier-credit-note-url-failed";
inline constexpr std::string_view abaninja_journal_url_failed = "abaninja/journal-url-failed";
inline constexpr std::string_view abaninja_parse_date_failed = "abaninja/parse-date-failed";

inline constexpr std::string_view download_sqlite_failed = "download/sqlite-failed";
inline constexpr std::string_view download_directory_failed = "download/directory-failed";
inline constexpr std::string_view download_fetch_failed = "download/fetch-failed";
inline constexpr std::string_view download_write_failed = "download/write-failed";
inline constexpr std::string_view download_file_overwritten = "download/file-overwritten";  // warning
// Raised by the front end only (a retry while a download runs).
inline constexpr std::string_view download_already_downloading = "download/already-downloading";
// No worker of a download could be started.
inline constexpr std::string_view download_worker_failed = "download/worker-failed";

// capture_http puts this code in place of the caller's for an error of kind Request, so an
// operation can end with it although it named a different code.
inline constexpr std::string_view shared_network_issues = "shared/network-issues";
inline constexpr std::string_view shared_keyring_failed = "shared/keyring-failed";
// The updater's: the installed program's folder is not writable by the user.
inline constexpr std::string_view shared_update_not_writable = "shared/update-not-writable";

inline constexpr std::string_view swidoc_token_invalid = "swidoc/token-invalid";
inline constexpr std::string_view swidoc_token_required = "swidoc/token-required";
inline constexpr std::string_view swidoc_upload_failed = "swidoc/upload-failed";
inline constexpr std::string_view swidoc_file_not_found = "swidoc/file-not-found";
inline constexpr std::string_view swidoc_file_already_exists = "swidoc/file-already-exists";  // warning

// Size and element type are deduced from the list, so the array grows with its entries. A constant
// defined above does not enter it by itself: a new code has to be added in both places. The
// entries view the same literals, so no text is copied, and they keep the order of the
// definitions.
inline constexpr std::array all = {
    abaninja_login_failed,
    abaninja_login_invalid,
    abaninja_otp_invalid,
    abaninja_login_required,
    abaninja_get_tenants_failed,
    abaninja_get_receipts_failed,
    abaninja_get_invoices_failed,
    abaninja_get_credit_notes_failed,
    abaninja_get_supplier_credit_notes_failed,
    abaninja_get_journal_failed,
    abaninja_receipt_url_failed,
    abaninja_invoice_url_failed,
    abaninja_credit_note_url_failed,
    abaninja_supplier_credit_note_url_failed,
    abaninja_journal_url_failed,
    abaninja_parse_date_failed,
    download_sqlite_failed,
    download_directory_failed,
    download_fetch_failed,
    download_write_failed,
    download_file_overwritten,
    download_already_downloading,
    download_worker_failed,
    shared_network_issues,
    shared_keyring_failed,
    shared_update_not_writable,
    swidoc_token_invalid,
    swidoc_token_required,
    swidoc_upload_failed,
    swidoc_file_not_found,
    swidoc_file_already_exists,
};

}  // namespace quillbox::log::codes
