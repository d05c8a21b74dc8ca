function n = blasthreads(varargin)
% BLASTHREADS  Stands in for the module on a test's cluster servers, to make one fail.
%
%   Every job the toolbox sends a server calls blasthreads first. Where the
%   environment variable FUSEDLAYERS_SERVER is 2 (the second server of
%   cluster_namespace.sh) and FUSEDLAYERS_FAULT is "error N" or "die N",
%   the N-th call in this server process raises an error, or kills the
%   process as a crash would. Elsewhere, and before the N-th call, it
%   returns 1 and changes nothing (the tests run on one BLAS thread).
  persistent calls
  n = 1;
  fault = strsplit(strtrim(getenv('FUSEDLAYERS_FAULT')));
  if ~strcmp(getenv('FUSEDLAYERS_SERVER'), '2') || numel(fault) ~= 2
    return;
  end
  if isempty(calls)
    calls = 0;
  end
  calls = calls + 1;
  if calls == str2double(fault{2})
    if strcmp(fault{1}, 'die')
      kill(getpid(), 9);
    end
    error('failing_server:fault', 'server 2 fails at its call %d, as the test asked', calls);
  end
end
