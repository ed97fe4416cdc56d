/* Request stubs: one send and one release function per request of the
 * message catalogue. The records are the catalogue's request and reply
 * records; ctx is the handle's protocol context (srv_client_context). */
#ifndef TAVREL_SRVCLIENT_SRV_REQUESTS_H
#define TAVREL_SRVCLIENT_SRV_REQUESTS_H

#include "protocol.h"

/* X(id, NAME, lower): NAME without CMD_, lower the stub suffix. */
#define SRV_REQUEST_LIST(X) \
    X(1, LOGIN, login) \
    X(2, LOGOUT, logout) \
    X(3, QUIT, quit) \
    X(4, AUTHENTICATE, authenticate) \
    X(5, SETCLIENTNAME, setclientname) \
    X(6, WHOAMI, whoami) \
    X(7, GETCPLLIST, getcpllist) \
    X(8, GETKDMLIST, getkdmlist) \
    X(9, GETDLMLIST, getdlmlist) \
    X(10, GETSPLLIST, getspllist) \
    X(11, GETCPL, getcpl) \
    X(12, GETCPL2, getcpl2) \
    X(13, RETRCPL, retrcpl) \
    X(14, STORCPL, storcpl) \
    X(15, VALIDATECPL, validatecpl) \
    X(16, GETSIZEOFCPL, getsizeofcpl) \
    X(17, GETCPLMARKER, getcplmarker) \
    X(18, GETKDM, getkdm) \
    X(19, GETKDM2, getkdm2) \
    X(20, DELETEKDM, deletekdm) \
    X(21, RETRKDM, retrkdm) \
    X(22, STORKDM, storkdm) \
    X(23, DELETEDLM, deletedlm) \
    X(24, RETRDLM, retrdlm) \
    X(25, STORDLM, stordlm) \
    X(26, GETSPL, getspl) \
    X(27, DELETECPL, deletecpl) \
    X(28, DELETESPL, deletespl) \
    X(29, LOADSPL, loadspl) \
    X(30, LOADSPLUUID, loadspluuid) \
    X(31, PLAYSPL, playspl) \
    X(32, PAUSESPL, pausespl) \
    X(33, EJECTSPL, ejectspl) \
    X(34, SKIPFORWARD, skipforward) \
    X(35, SKIPTOEVENT, skiptoevent) \
    X(36, SKIPBACKWARD, skipbackward) \
    X(37, JUMPFORWARD, jumpforward) \
    X(38, JUMPBACKWARD, jumpbackward) \
    X(39, LOOPMODE, loopmode) \
    X(40, GETLOOPMODE, getloopmode) \
    X(41, SHOWSTATUS, showstatus) \
    X(42, SHOWSTATUS2, showstatus2) \
    X(43, SHOWELEMENTSSTATUS, showelementsstatus) \
    X(44, JUMPTOTIMECODE, jumptotimecode) \
    X(45, PLAYERGETLASTERROR, playergetlasterror) \
    X(46, RETRSPL, retrspl) \
    X(47, STORSPL, storspl) \
    X(48, VALIDATESPL, validatespl) \
    X(49, SETPLAYBACKLOCK, setplaybacklock) \
    X(50, GETPLAYBACKLOCK, getplaybacklock) \
    X(51, GETPLAYBACKLOCK2, getplaybacklock2) \
    X(52, ADDSCHEDULE, addschedule) \
    X(53, ADDSCHEDULE2, addschedule2) \
    X(54, DELSCHEDULE, delschedule) \
    X(55, GETSCHEDULELIST, getschedulelist) \
    X(56, GETSCHEDULE, getschedule) \
    X(57, GETSCHEDULE2, getschedule2) \
    X(58, GETCURRSCHEDULE, getcurrschedule) \
    X(59, GETNEXTSCHEDULE, getnextschedule) \
    X(60, SETSCHEDULERENABLE, setschedulerenable) \
    X(61, GETSCHEDULERENABLE, getschedulerenable) \
    X(62, UPDATESCHEDULE, updateschedule) \
    X(63, GETPRODUCTINFO, getproductinfo) \
    X(64, GETPRODUCTCERT, getproductcert) \
    X(65, GETASSETLIST, getassetlist) \
    X(66, GETASSET, getasset) \
    X(67, GETASSETURI, getasseturi) \
    X(68, RETRASSET, retrasset) \
    X(69, STORASSET, storasset) \
    X(70, GETASSETPARENT, getassetparent) \
    X(71, GETCPLPACKAGEURI, getcplpackageuri) \
    X(72, GETUNWRAPPEDASSETURI, getunwrappedasseturi) \
    X(73, GETASSETCOUNTER, getassetcounter) \
    X(74, INGESTGETEVENTLIST, ingestgeteventlist) \
    X(75, INGESTGETEVENT, ingestgetevent) \
    X(76, INGESTREMOTEASSET, ingestremoteasset) \
    X(77, INGESTGETCURRENTPATH, ingestgetcurrentpath) \
    X(78, INGESTPACKAGEURI, ingestpackageuri) \
    X(79, INGESTCANCEL, ingestcancel) \
    X(80, INGESTGETSTATUS, ingestgetstatus) \
    X(81, INGESTADDJOB, ingestaddjob) \
    X(82, INGESTREMOVEJOB, ingestremovejob) \
    X(83, INGESTCANCELJOB, ingestcanceljob) \
    X(84, INGESTPAUSEJOB, ingestpausejob) \
    X(85, INGESTRESUMEJOB, ingestresumejob) \
    X(86, INGESTCHANGEJOBPROPERTIES, ingestchangejobproperties) \
    X(87, INGESTGETJOBPROPERTIES, ingestgetjobproperties) \
    X(88, INGESTGETJOBSTATUS, ingestgetjobstatus) \
    X(89, INGESTGETLOGEVENTCOUNT, ingestgetlogeventcount) \
    X(90, INGESTGETLOGEVENT, ingestgetlogevent) \
    X(91, INGESTGETJOBLIST, ingestgetjoblist) \
    X(92, INGESTSCANURISTART, ingestscanuristart) \
    X(93, INGESTSCANURISTATUS, ingestscanuristatus) \
    X(94, INGESTSCANURICANCEL, ingestscanuricancel) \
    X(95, GETDATADISKSPACEUSAGE, getdatadiskspaceusage) \
    X(96, SNMP_GET, snmp_get) \
    X(97, SENDS9P, sends9p) \
    X(98, GETMACROCUELIST, getmacrocuelist) \
    X(99, GETMACROCUE, getmacrocue) \
    X(100, GETTRIGGERCUELIST, gettriggercuelist) \
    X(101, GETTRIGGERCUE, gettriggercue) \
    X(102, EXECMACROCUE, execmacrocue) \
    X(103, GETTLSPROTOCOLVERSION, gettlsprotocolversion) \
    X(104, GETTIME, gettime) \
    X(105, SETTIME, settime) \
    X(106, GETDATETIME, getdatetime) \
    X(107, SETDATETIME, setdatetime) \
    X(108, ISCSI_TARGET_START, iscsi_target_start) \
    X(109, ISCSI_TARGET_STOP, iscsi_target_stop) \
    X(110, ISCSI_INITIATOR_START, iscsi_initiator_start) \
    X(111, ISCSI_INITIATOR_STOP, iscsi_initiator_stop) \
    X(112, GET_SM_LOG, get_sm_log) \
    X(113, GET_SM_STATUS, get_sm_status) \
    X(114, GET_SM_INFORMATION, get_sm_information) \
    X(115, GETGPO, getgpo) \
    X(116, SETGPO, setgpo) \
    X(117, GETGPI, getgpi) \
    X(118, SENDSIGNAL, sendsignal) \
    X(119, GETSECURECONTENTLOCK, getsecurecontentlock) \
    X(120, SETSECURECONTENTLOCK, setsecurecontentlock) \
    X(121, RETRCFGFILE, retrcfgfile) \
    X(122, STORCFGFILE, storcfgfile) \
    X(123, SHUTDOWN, shutdown) \
    X(124, SHUTDOWNCANCEL, shutdowncancel) \
    X(125, GETSUBOFFSET, getsuboffset) \
    X(126, SETSUBOFFSET, setsuboffset) \
    X(127, GETTIMEZONE, gettimezone) \
    X(128, GENERATEREPORT, generatereport) \
    X(129, GETTRUSTEDCERTDB, gettrustedcertdb) \
    X(130, ITM_QUERY, itm_query) \
    X(131, PING, ping) \
    X(132, LOAD_SPL_PROGRESS, load_spl_progress) \
    X(133, GETLOG, getlog) \
    X(134, GETLOGLASTID, getloglastid)

#ifdef __cplusplus
extern "C" {
#endif

/* Each list entry becomes two prototypes: X(1, LOGIN, login) yields srv_request_login and
   srv_release_login. The id and NAME arguments are not used here; the id matters only where the
   bodies are generated. Both records travel as void pointers, so the compiler cannot tell whether
   they belong to the id: the caller must pass the request and reply records of that same message,
   and hand the reply to the release stub with the same suffix. The prefixes also keep suffixes
   such as shutdown from clashing with system functions of that name. */
#define SRV_DECLARE_REQUEST(id, NAME, lower) \
    int srv_request_##lower(srv_protocol *ctx, const void *request, void *reply); \
    void srv_release_##lower(srv_protocol *ctx, void *reply);
/* The same list is expanded again for the function bodies, so a new entry gets its declaration and
   its definition together and the two cannot drift apart. A suffix has to be unique, because a
   repeated one would define the same function twice. A repeated or mistyped id is not caught by
   the compiler: the stub would build and then exchange a different message. The id is therefore
   the part of an entry to check against the message catalogue when editing. The surrounding extern
   "C" block gives the stubs C linkage, matching their definitions. */
SRV_REQUEST_LIST(SRV_DECLARE_REQUEST)
#undef SRV_DECLARE_REQUEST

#ifdef __cplusplus
}
#endif

#endif
