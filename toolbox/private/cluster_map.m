function raw = cluster_map(fn, connections, job, input)
% CLUSTER_MAP  RAW{j} = JOB(INPUT{j}) on a cluster's servers (NETCELLFUN).
%
%   CONNECTIONS are those of PCONNECT. A job's error comes back as RAW{j} =
%   struct('failed', E), for the caller to name with its own words. A server
%   that dies or loses its connection makes the parallel package close the
%   connections and raise an error of no identifier: that is
%   FN:clusterFailed here.
  try
    raw = netcellfun(connections, job, input, 'UniformOutput', false, 'VerboseLevel', 0, ...
                     'ErrorHandler', @(e, varargin) struct('failed', e));
  catch err
    error([fn ':clusterFailed'], ['a cluster server stopped answering (%s). The connections are ' ...
           'closed: connect again with pconnect, or pass ''Parallel'', 1 to compute here.'], err.message);
  end
end
