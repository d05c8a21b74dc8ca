function out = block_result(in, Z, info, w, lambda1, lambda2)
% BLOCK_RESULT  The result of a PROXNEWTON solve of block IN, as the fit uses it.
%
%   OUT = BLOCK_RESULT(IN, Z, INFO, w, lambda1, lambda2) has the solution Z
%   and info (iterations, converged, residual, gap, status, objective,
%   logdet, lambda2). Where the solve ended uncertified and began from a
%   start of the caller's, the start is returned instead whenever its
%   objective is lower or the iterate's is not finite: a fit never comes
%   back worse than its start.
  out = struct('Z', Z, 'info', pack(info));
  if out.info.converged || strcmp(info.status, 'diverged') || isempty(in.start)
    return;
  end
  if isfinite(info.objective) && info.iterations == 0
    return;
  end
  % The start's own objective, residual and gap, from the core: no step.
  [Z0, info0] = newton_call(in, in.start, w, lambda1, lambda2, 0, '');
  if info0.objective < info.objective || ~isfinite(info.objective)
    info0.iterations = info.iterations;
    if ~strcmp(info0.status, 'converged')
      info0.status = info.status;
    end
    out = struct('Z', Z0, 'info', pack(info0));
  end
end

function b = pack(info)
  b = struct('iterations', info.iterations, 'converged', strcmp(info.status, 'converged'), ...
             'residual', info.residual, 'gap', info.gap, 'status', info.status, ...
             'objective', info.objective, 'logdet', info.logdet, 'lambda2', info.lambda2);
end
