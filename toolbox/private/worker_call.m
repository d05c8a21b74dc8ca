function out = worker_call(job, in, marks)
% WORKER_CALL  JOB(IN) on a parallel worker, for PARALLEL_MAP.
%
%   OUT = WORKER_CALL(JOB, IN, MARKS) returns {true, JOB(IN)}, or {false, E}
%   when JOB raises an error, E holding its identifier, message and stack:
%   the parallel package hands its error handler a stale message in Octave 7,
%   so the error travels back as data. A Ctrl-C (which try/catch does not
%   catch) leaves a file in the folder MARKS, so that the caller can tell an
%   interrupted worker from one that failed.
  finished = false;
  unwind_protect
    try
      out = {true, job(in)};
    catch err
      out = {false, struct('message', err.message, 'identifier', err.identifier, 'stack', err.stack)};
    end
    finished = true;
  unwind_protect_cleanup
    if ~finished
      fid = fopen(fullfile(marks, sprintf('interrupted-%d', getpid())), 'w');
      if fid >= 0
        fclose(fid);
      end
    end
  end_unwind_protect
end
